// Where pipesend's texts go: the usage and the destination error on the
// output stream, system errors (perror form) on the error stream, and the
// verbose trace on the output stream when verbose mode is on.
#pragma once

#include <cstdio>
#include <string>

namespace pipesend {

class Reporter {
public:
    Reporter(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void setVerbose(bool verbose) { verbose_ = verbose; }
    bool verbose() const { return verbose_; }

    void usage(const char* program) const;
    // "<text>: <description of errorNumber>\n" on the error stream, for a
    // failure that errorNumber describes.
    void systemError(const char* text, int errorNumber) const;
    // The text alone on the error stream, ended by a line end unless it
    // holds one there already: for a failure that no system error describes.
    void error(const char* text) const;
    void destinationOpenFailed(const std::string& path) const;

    // Verbose trace: a fixed text on a line of its own.
    void traceLine(const char* text) const;
    // Verbose trace: a printf format used exactly as it stands.
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::FILE* out_;
    std::FILE* err_;
    bool verbose_ = false;
};

}  // namespace pipesend
