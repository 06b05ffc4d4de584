/*
 * Formats pipesend's texts onto the two streams that Reporter was given. Usage and errors always
 * print, while trace output is dropped unless verbose mode is set.
 */
#include "Reporter.h"

#include <cstdarg>
#include <cstring>

#include "Messages.h"

namespace pipesend {

void Reporter::usage(const char* program) const {
    std::fprintf(out_, text::kUsage, text::kVersion, program);
    std::fflush(out_);
}

void Reporter::systemError(const char* text, int errorNumber) const {
    // stdout is flushed first, so lines already traced come out before the error when both streams
    // share a terminal.
    std::fflush(out_);
    std::fprintf(err_, "%s: %s\n", text, std::strerror(errorNumber));
    std::fflush(err_);
}

void Reporter::error(const char* text) const {
    std::fflush(out_);
    const std::size_t length = std::strlen(text);
    // A text that already ends in a line end is printed as it stands, so the line end is not
    // doubled.
    std::fprintf(err_, length > 0 && text[length - 1] == '\n' ? "%s" : "%s\n", text);
    std::fflush(err_);
}

void Reporter::destinationOpenFailed(const std::string& path) const {
    std::fprintf(out_, text::kDestinationOpenFailed, path.c_str());
    std::fflush(out_);
}

void Reporter::traceLine(const char* text) const {
    if (!verbose_) return;
    std::fputs(text, out_);
    std::fputc('\n', out_);
}

void Reporter::trace(const char* format, ...) const {
    if (!verbose_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
}

}  // namespace pipesend
