#pragma once
// Helpers shared by the test programs and the benchmarks.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A private folder (mode 0700) under $TMPDIR or /tmp, removed with everything
// in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a name inside the folder.
    std::string file(std::string_view name) const;
    // The folder's path with a trailing slash.
    std::string folder() const;

private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content; throws when it cannot be written.
void writeFile(const std::string& path, std::string_view bytes);
// True for anything at the path, a dangling link included.
bool fileExists(const std::string& path);
// Number of entries in a folder.
std::size_t entryCount(const std::string& folder);

// "0aff" -> "\x0a\xff"; throws on an odd length or a character that is no hex digit.
std::string fromHex(std::string_view hex);
// Lower-case hex of the bytes.
std::string toHex(std::string_view bytes);

struct ProgramRun {
    int exitStatus = -1;  // 0..255, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

enum class Output { Capture, Discard };

// Starts argv[0] (a path, no search) with argv, standard input from
// /dev/null, and waits at most `timeout`; a program still running then is
// killed (SIGKILL) and reported as timed out. Throws when it cannot start.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60), Output output = Output::Capture);
// The same for the program at `path`, which sees argv[0] as its name.
ProgramRun runProgramAs(const std::string& path, const std::vector<std::string>& argv,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60), Output output = Output::Capture);

}  // namespace testsupport
