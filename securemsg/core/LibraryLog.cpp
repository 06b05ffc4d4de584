// The library log file: off until a host activates it with a folder.

#include "core/LibraryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t kMaxFolderLength = 1500;  // a folder this long or longer is ignored
constexpr std::size_t kMaxLogPath = 2047;

std::mutex logMutex;
std::string logFolder;  // full path of the log file
bool logReady = false;

// Opens the log file for appending: without following a symbolic link,
// created readable by its owner only, and only when it is a regular file (a
// FIFO or a device there would block or swallow the entries); -1 otherwise.
int openLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One entry: local time, "-->", the text, a line end.
void writeEntry(const char* text, std::size_t length) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        if (!logReady) return;
        path = logFolder;
    }
    int fd = openLogFile(path);
    if (fd < 0) return;
    char stamp[65] = {0};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp - 1, "%c", &local);
    std::string line;
    line.reserve(std::strlen(stamp) + 3 + length + 1);
    line.append(stamp).append("-->").append(text, length).append("\n");
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void activateLog(const char* folder) {
    if (folder == nullptr) return;
    std::size_t length = std::strlen(folder);
    if (length >= kMaxFolderLength) return;
    char date[32] = {0};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return;
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::string path = std::string(folder) + "logPelgrast_" + date + ".log";
    if (path.size() > kMaxLogPath) return;
    std::lock_guard<std::mutex> lock(logMutex);
    logFolder = path;
    logReady = true;
}

}  // namespace

// Memory that cannot be had for an entry only costs that entry: nothing is
// thrown into the caller.
void librarylog::activate(const char* folder) noexcept {
    try {
        activateLog(folder);
    } catch (...) {}
}

void librarylog::put(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    putV(format, args);
    va_end(args);
}

void librarylog::putV(const char* format, va_list args) noexcept {
    if (format == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        if (!logReady) return;
    }
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) return;
    try {
        std::string text(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        writeEntry(text.data(), static_cast<std::size_t>(needed));
    } catch (...) {}
}

void librarylog::putText(const char* text) noexcept {
    if (text == nullptr) return;
    try {
        writeEntry(text, std::strlen(text));
    } catch (...) {}
}
