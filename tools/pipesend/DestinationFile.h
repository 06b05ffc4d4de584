// The file that receives the reply. It is opened before the exchange so that
// a destination that cannot be written is known before the service acts, and
// a file this run created is removed again unless a reply was stored in it.
#pragma once

#include <string>
#include <string_view>

namespace pipesend {

class DestinationFile {
public:
    DestinationFile() = default;
    ~DestinationFile();
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    // Opens an existing file for writing without emptying it, or creates it;
    // a symbolic link is never followed. The open itself never waits: a FIFO
    // that nobody reads fails (ENXIO), as a folder does. False with errno set
    // on failure.
    bool open(const std::string& path);
    // Writes the whole text and closes the file; the file is then kept.
    // False with errno set on failure: a FIFO whose reader leaves gives EPIPE,
    // never a SIGPIPE.
    bool store(std::string_view text);

private:
    void discard();

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool stored_ = false;
    bool written_ = false;
};

}  // namespace pipesend
