/*
 * Helpers shared by the tests: temporary folders, whole-file reads and writes, hex conversion,
 * deadlines scaled by KEYFETCH_TEST_TIME_FACTOR, and running programs or forked functions under a
 * time limit. runProgramAs and runInChild start a process and pass its pipe read ends to awaitEnd.
 * awaitEnd reads output while it waits, kills the process at the deadline and fills a ProgramRun.
 * resultInChild builds on runInChild and sends an int64 result back as 8 raw bytes over the pipe.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace testsupport {

// Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp replaces the XXXXXX in place
// and creates the folder, so prefix "servicekeys" gives something like "/tmp/servicekeys-a1B2c3".
// A failure throws std::system_error.
TempFolder::TempFolder(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; the folder and everything in it
    // are removed.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::file(std::string_view name) const { return (path_ / name).string(); }

// The trailing slash lets callers append a file name directly.
std::string TempFolder::folder() const { return path_.string() + "/"; }

std::string readFile(const std::string& path) {
    // Plain reads: a file that goes away while it is read (a process's entry
    // in /proc) ends the text, where a stream would throw.
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (fd < 0) return content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream state is checked after close, so errors raised when the data is flushed also
    // throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::size_t entryCount(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

std::uint64_t ioBytes(pid_t pid, std::string_view field) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    const std::string label = std::string(field) + ":";
    std::string word;
    std::uint64_t value = 0;
    // Reads "name: number" pairs, for example "read_bytes: 4096". It returns 0 when the file can't
    // be opened or the field is absent.
    while (io >> word >> value)
        if (word == label) return value;
    return 0;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
}

}  // namespace

// Accepts either case: "4a0F" gives bytes 0x4A and 0x0F. An odd length or a non-hex character
// throws std::invalid_argument.
std::string fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(hexDigit(hex[i]) << 4 | hexDigit(hex[i + 1])));
    return bytes;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

namespace {

// Both ends are opened O_CLOEXEC, so a started program keeps only the end duplicated onto its
// output. closeEnd sets the slot to -1, so the destructor never closes a descriptor twice.
struct Pipe {
    int fd[2] = {-1, -1};
    void open() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Reads what is there; false once the writer's end is closed.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Waits for the end of the child pid, at most `timeout`, reading what comes
// meanwhile on outFd into out and on errFd into err (each the reading end of
// a pipe, -1 for none); a child still running at the end is killed and
// reaped. Fills the run's status fields.
void awaitEnd(pid_t pid, std::chrono::milliseconds timeout, int outFd, std::string& out, int errFd, std::string& err,
              ProgramRun& run) {
    // Non-blocking reads let drain return as soon as the pipe is empty instead of stalling the
    // wait loop.
    for (int fd : {outFd, errFd})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The child's end wakes the wait through its process descriptor, so a
    // wait costs no polling; without one (a kernel before 5.3) the wait looks
    // again every 2 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto until = std::chrono::steady_clock::now() + timeout;
    bool outOpen = outFd >= 0, errOpen = errFd >= 0;
    int status = 0;
    bool reaped = false;  // not when the child is none of ours
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            reaped = true;
            break;
        }
        // Any error other than EINTR, such as a pid that is not our child, leaves the loop
        // unreaped, so the status fields stay untouched.
        if (ended < 0 && errno != EINTR) break;
        // Rounding up keeps a remaining 0.3 ms as a 1 ms wait rather than an immediate kill.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            pid_t killed;
            // A blocking wait after SIGKILL collects the child so no zombie is left behind.
            while ((killed = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
            reaped = killed == pid;
            run.timedOut = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        if (outOpen) fds[count++] = {outFd, POLLIN, 0};
        if (errOpen) fds[count++] = {errFd, POLLIN, 0};
        // With a pidfd, poll sleeps until output arrives, the child ends or the deadline passes
        // (capped to int range). Without one, it wakes every 2 ms to call waitpid again.
        const auto wait = pidfd >= 0 ? std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())
                                     : std::min<std::int64_t>(left.count(), 2);
        ::poll(fds, count, static_cast<int>(wait));
        // A pipe that reached end of file leaves the poll set; otherwise its hang-up would make
        // every later poll return at once.
        if (outOpen) outOpen = drain(outFd, out);
        if (errOpen) errOpen = drain(errFd, err);
    }
    if (pidfd >= 0) ::close(pidfd);
    // What the child wrote before it ended (a child it left behind may still
    // hold the pipes: only what is already there is read).
    if (outOpen) drain(outFd, out);
    if (errOpen) drain(errFd, err);
    // An unreaped child leaves exitStatus and signal as constructed.
    if (!reaped) return;
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

}  // namespace

// Evaluated once, on the first call, and cached in a function-local static. "2.5" gives 2.5;
// "0.5", "1e3", "3." and "." all throw.
double timeFactor() {
    static const double factor = [] {
        const char* text = std::getenv("KEYFETCH_TEST_TIME_FACTOR");
        if (text == nullptr || *text == '\0') return 1.0;
        // Plain decimal digits with an optional fraction ("3", "2.5"), read
        // the same way whatever the locale. Anything else (blanks, a sign, an
        // exponent, "inf"), or a value that would shorten the deadlines, is a
        // mistake in the test run's set-up: it stops the test at once.
        const std::string_view value(text);
        const auto digits = [](std::string_view part) {
            return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        const std::size_t point = value.find('.');
        double number = 0;
        if (digits(value.substr(0, point)) && (point == std::string_view::npos || digits(value.substr(point + 1))))
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (!(number >= 1.0 && number <= 1000.0))
            throw std::invalid_argument(std::string("KEYFETCH_TEST_TIME_FACTOR: not a number from 1 to 1000: ") + text);
        return number;
    }();
    return factor;
}

std::chrono::milliseconds deadline(std::chrono::milliseconds base) {
    // The product is truncated to whole milliseconds: 1500 ms with factor 2.5 gives 3750 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * timeFactor()));
}

// done is checked before the clock, so a condition that is already true returns at once even with
// a zero limit. A condition met during the last 5 ms sleep still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Rounds up to whole seconds, so 3750 ms gives 4 and any positive deadline gives at least 1.
unsigned alarmSeconds(std::chrono::milliseconds base) {
    return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(deadline(base)).count());
}

ProgramRun runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout, Output output) {
    if (arguments.empty()) throw std::invalid_argument("runProgram: no program");
    return runProgramAs(arguments[0], arguments, timeout, output);
}

ProgramRun runProgramAs(const std::string& path, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout, Output output) {
    if (arguments.empty()) throw std::invalid_argument("runProgram: no program name");
    // posix_spawn needs mutable char pointers in a null-terminated array, so the words are copied
    // first.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the program can never wait for terminal input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::Capture) {
        out.open();
        err.open();
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    } else {
        // Discard redirects only standard output; standard error stays that of the test process.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawn does not search PATH, so path must name the file itself. The child inherits the
    // current environment.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start " + path);
    // The parent drops its copies of the write ends; otherwise the pipes would never reach end of
    // file and awaitEnd would keep them open until the deadline.
    out.closeEnd(1);
    err.closeEnd(1);
    ProgramRun run;
    awaitEnd(pid, timeout, out.fd[0], run.out, err.fd[0], run.err, run);
    return run;
}

std::string ProgramRun::how() const {
    // The timeout is tested first because a killed child also reports signal 9.
    if (timedOut) return "still running at the deadline (killed)";
    if (signal != 0) return "ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    if (exitStatus < 0) return "ended in a way not known";
    return "exit status " + std::to_string(exitStatus);
}

pid_t startChild(const std::function<int()>& body) {
    // Output still buffered would be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork fails.
    if (pid != 0) return pid;
    // 125 is the exit code when body throws. The code is cut to 8 bits, so 256 exits as 0. _exit
    // skips atexit handlers and stdio flushing in the child.
    int code = 125;
    try {
        code = body();
    } catch (...) {}
    ::_exit(code & 0xff);
}

ProgramRun waitForChild(pid_t pid, std::chrono::milliseconds timeout, int output) {
    ProgramRun run;
    std::string none;
    awaitEnd(pid, timeout, output, run.out, -1, none, run);
    // waitForChild owns output and closes it after the wait.
    if (output >= 0) ::close(output);
    return run;
}

ProgramRun runInChild(const std::function<int(int output)>& body, std::chrono::milliseconds timeout) {
    Pipe channel;
    channel.open();
    const pid_t pid = startChild([&] {
        // The child closes its read end and the parent its write end, so the parent sees end of
        // file once the child exits.
        channel.closeEnd(0);
        return body(channel.fd[1]);
    });
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    channel.closeEnd(1);
    const int output = channel.fd[0];
    // Clearing the slot hands the descriptor to waitForChild, so the Pipe destructor doesn't close
    // it as well.
    channel.fd[0] = -1;
    return waitForChild(pid, timeout, output);
}

std::string ChildResult::how() const {
    if (value) return "result " + std::to_string(*value);
    if (run.exitStatus == 0) return "ended without a result";
    return run.how();
}

ChildResult resultInChild(const std::function<std::int64_t()>& body, std::chrono::milliseconds timeout) {
    ChildResult result;
    result.run = runInChild(
        [&](int output) {
            const std::int64_t value = body();
            // A short write exits with 124, so no partial value can pass as a result.
            return ::write(output, &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? 0 : 124;
        },
        timeout);
    // A value is taken only from exit status 0 with exactly 8 bytes. memcpy reads it without
    // assuming the string's buffer is aligned for int64.
    if (result.run.exitStatus == 0 && result.run.out.size() == sizeof(std::int64_t)) {
        std::int64_t value = 0;
        std::memcpy(&value, result.run.out.data(), sizeof value);
        result.value = value;
    }
    return result;
}

}  // namespace testsupport
