#pragma once
// Helpers shared by the test programs and the benchmarks.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// The whole file, or what could be read of it; empty when it cannot be opened.
std::string readFile(const std::string& path);
// Replaces the file's content; throws when it cannot be written.
void writeFile(const std::string& path, std::string_view bytes);
// True for anything at the path, a dangling link included.
bool fileExists(const std::string& path);
// Number of entries in a folder.
std::size_t entryCount(const std::string& folder);
// Bytes a process has read ("rchar") or written ("wchar") so far, by read or
// write calls of every kind, from /proc/PID/io; 0 where it cannot be read.
std::uint64_t ioBytes(pid_t pid, std::string_view field);

// "0aff" -> "\x0a\xff"; throws on an odd length or a character that is no hex digit.
std::string fromHex(std::string_view hex);
// Lower-case hex of the bytes.
std::string toHex(std::string_view bytes);

// Deadlines. A test waits for the event it needs; a deadline only stops a
// wait that a hang would make endless, so each is far beyond what the step
// takes on a quiet machine. KEYFETCH_TEST_TIME_FACTOR (a decimal number from
// 1 to 1000, default 1) multiplies every one of them, for slow machines and
// the sanitizer builds; any other value makes timeFactor() throw, which stops
// the test that asked for a deadline with the reason. The Python tests read
// it the same way (testsupport.py).
double timeFactor();
// The plain deadline: a step that takes well under a second on a quiet
// machine (a local request, a window coming up, a small program run).
inline constexpr std::chrono::milliseconds kStepDeadline = std::chrono::seconds(60);
// `base` (by default the plain deadline) times the factor.
std::chrono::milliseconds deadline(std::chrono::milliseconds base = kStepDeadline);
// The same in whole seconds, for alarm(): a child process or a case that an
// alarm ends if it hangs.
unsigned alarmSeconds(std::chrono::milliseconds base = kStepDeadline);

// Looks every few milliseconds until `done` holds, for a state that gives no
// signal (a file, a table of the system); false when it still does not after
// `limit`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = deadline());

struct ProgramRun {
    int exitStatus = -1;  // 0..255, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;

    // How it ended, for a failure message: "exit status 3", "ended by signal
    // 11 (Segmentation fault)", "still running at the deadline (killed)".
    std::string how() const;
};

enum class Output { Capture, Discard };

// Starts argv[0] (a path, no search) with argv, standard input from
// /dev/null, and waits for its end, at most `timeout` (taken as it is given:
// pass deadline(...) for a program that is expected to end); a program still
// running then is killed (SIGKILL) and reported as timed out. Throws when it
// cannot start.
ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = deadline(),
                      Output output = Output::Capture);
// The same for the program at `path`, which sees argv[0] as its name.
ProgramRun runProgramAs(const std::string& path, const std::vector<std::string>& argv,
                        std::chrono::milliseconds timeout = deadline(), Output output = Output::Capture);

// Children forked by a test to run product code. Nothing a child does may
// hold the test up: every wait for one has a deadline, a child still running
// then is killed (SIGKILL) and reaped, and the wait reports it as timed out.

// Forks a child that runs body and ends with body's value as its exit status
// (125 when an exception leaves body); it never returns into the test. -1
// when no child can be made.
pid_t startChild(const std::function<int()>& body);
// Waits for the end of a child this process forked, at most `timeout` (0 or
// less: a child that has not ended yet is killed at once). `output`, when
// given, is the reading end of a pipe the child writes: what comes is read
// meanwhile into `out`, and the descriptor is closed.
ProgramRun waitForChild(pid_t pid, std::chrono::milliseconds timeout = deadline(), int output = -1);
// startChild and waitForChild in one: body gets the writing end of a pipe,
// whose content comes back in `out`.
ProgramRun runInChild(const std::function<int(int output)>& body, std::chrono::milliseconds timeout = deadline());

// The value body returns, computed in a child (a call that may crash, hang
// or exhaust what the child may have).
struct ChildResult {
    ProgramRun run;
    std::optional<std::int64_t> value;  // only when the child gave it and exited with 0

    // "result 5", or how the child ended without one.
    std::string how() const;
};
ChildResult resultInChild(const std::function<std::int64_t()>& body, std::chrono::milliseconds timeout = deadline());

}  // namespace testsupport
