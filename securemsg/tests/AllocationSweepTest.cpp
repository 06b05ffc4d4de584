// Every plain function with the nth allocation of its call failing, for
// every n until the call no longer reaches n: the call ends as it does
// without the failure (its code and the same output) or with -96, handing
// nothing out; never with a signal, another code, or a success with a
// different output. Without a failure, each row's call is made and ends with
// the code the row expects (a success), and it reaches at least one
// allocation: a row whose fixture is broken, or whose call fails or
// allocates nothing, tests nothing and fails.
//
// This program replaces the malloc family (malloc, calloc, realloc and the
// aligned forms; operator new, mbed TLS and the C library's own
// allocations go through them), so each sweep point fails exactly one
// allocation of one call. Each point runs in a child process of its own,
// on a fresh copy of the key folder (key material spent by one point does
// not change the next) and on a new thread, as a host thread's first call.
// Under AddressSanitizer, whose own malloc family cannot be replaced, the
// sweep is skipped; the other presets run it.
//
// SWEEP_ROW=name sweeps one row; SWEEP_BACKTRACE=1 prints where each
// failing allocation was asked for.
//
// The replaced free also looks into each block it releases while a test
// watches for a text (FreedBlocks): a block that goes back to the heap
// still holding decrypted bytes is counted.

#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/TypKeyUtils.h"
#include "keys/tests/KeyFileWriter.h"
#include "tests/MessageTestKeys.h"
#include "securemsg.h"

#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(__SANITIZE_ADDRESS__)

// ---- the replaced allocator -------------------------------------------

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<long> allocationsToFail{0};  // the nth allocation from now fails; 0: none
std::atomic<long> allocationsSeen{0};
std::atomic<bool> failureReached{false};
std::atomic<int> countingPaused{0};  // the test's own allocations inside a call neither count nor fail

// True when this allocation is the one that fails.
bool failsNow() {
    if (countingPaused.load(std::memory_order_relaxed) != 0) return false;
    const long target = allocationsToFail.load(std::memory_order_relaxed);
    if (target <= 0) return false;
    if (allocationsSeen.fetch_add(1, std::memory_order_relaxed) + 1 != target) return false;
    failureReached.store(true, std::memory_order_relaxed);
    // SWEEP_BACKTRACE=1 shows where each failing allocation was asked for.
    static const bool showWhere = std::getenv("SWEEP_BACKTRACE") != nullptr;
    if (showWhere) {
        void* frames[64];
        const int depth = ::backtrace(frames, 64);
        char mark[32] = "-- allocation ";
        std::size_t at = std::strlen(mark);
        char digits[20];
        std::size_t count = 0;
        for (long rest = target; rest > 0 && count < sizeof digits; rest /= 10)
            digits[count++] = static_cast<char>('0' + rest % 10);
        while (count > 0 && at < sizeof mark - 2) mark[at++] = digits[--count];
        mark[at++] = '\n';
        (void)!::write(2, mark, at);
        ::backtrace_symbols_fd(frames, depth, 2);
    }
    errno = ENOMEM;
    return true;
}

// The text whose presence in a freed block is counted; null: none.
std::atomic<const char*> watchedText{nullptr};
std::atomic<int> unwipedFrees{0};

void lookIntoFreed(void* pointer) {
    const char* text = watchedText.load(std::memory_order_relaxed);
    if (text == nullptr || pointer == nullptr) return;
    if (::memmem(pointer, ::malloc_usable_size(pointer), text, std::strlen(text)) != nullptr) ++unwipedFrees;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return failsNow() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) { return failsNow() ? nullptr : __libc_calloc(count, size); }
void* realloc(void* pointer, std::size_t size) { return failsNow() ? nullptr : __libc_realloc(pointer, size); }
void free(void* pointer) {
    lookIntoFreed(pointer);
    __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return failsNow() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return failsNow() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (failsNow()) return ENOMEM;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void* valloc(std::size_t size) {
    return failsNow() ? nullptr : __libc_memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size);
}
void* pvalloc(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return failsNow() ? nullptr : __libc_memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"

#endif  // !__SANITIZE_ADDRESS__

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;
using namespace messagetest;

const std::string kHexKey(64, 'A');
// The names of the two attachments of the fixture's "named.grey".
const std::string kFirstName = "Résumé de l'année 2025.pdf";
const std::string kSecondName = "Überblick über die zweite Anlage mit einem recht langen Namen, Teil zwei.txt";
const std::string kOtherHexKey = std::string(32, 'B') + std::string(32, 'C');
constexpr const char* kInstallationCode = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z0123-45678";

// Replaces every occurrence of what by with.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string takeText(char*& text) {
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) Zorv2FreeNativePtrStr(&text);
    return out;
}

// One sweep point, seen from inside its child.
struct Point {
    std::string folder;       // a fresh copy of the fixture folder, with its "/"
    std::int64_t result = 0;  // what the call gave
    std::string output;       // what it gave out, in a form that does not depend on chance
    bool handedOut = false;   // something was handed out (a pointer, a file) in spite of a failure
    bool called = false;      // the row came as far as its call

    // A path of the point's folder; usable inside a call (its own allocation
    // is not one of the call's).
    std::string file(const std::string& name) const;

    // Runs the call with the point's allocation failing.
    std::int64_t call(const std::function<std::int64_t()>& body);
};

#if !defined(__SANITIZE_ADDRESS__)
long pointToFail = 0;  // set in the child before the row runs

std::string Point::file(const std::string& name) const {
    ++countingPaused;
    std::string path = folder + name;
    --countingPaused;
    return path;
}

std::int64_t Point::call(const std::function<std::int64_t()>& body) {
    called = true;
    allocationsSeen = 0;
    failureReached = false;
    allocationsToFail = pointToFail;
    result = body();
    allocationsToFail = 0;
    return result;
}
#else
std::string Point::file(const std::string& name) const { return folder + name; }
std::int64_t Point::call(const std::function<std::int64_t()>& body) {
    called = true;
    return result = body();
}
#endif

struct Row {
    const char* name;
    std::function<void(Point&)> run;
    std::int64_t expected = 0;  // the call's code without a failure
};

struct Outcome {
    std::string ended;  // empty when the child reported; else how it ended
    std::int64_t result = 0;
    bool reached = false;
    bool handedOut = false;
    bool called = false;
    std::string output;
};

// A new empty folder for one point, with its "/": in memory when the
// machine has a memory file system (the library syncs what it writes, and a
// disk under load makes every point slow), else beside the fixture.
std::string pointFolder(const std::string& fixture) {
    std::error_code ignored;
    std::string pattern = std::filesystem::is_directory("/dev/shm", ignored)
                              ? std::string("/dev/shm/sweep-point-XXXXXX")
                              : fixture.substr(0, fixture.size() - 1) + "-point-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern + "/";
}

// Copies the fixture folder's files into the point's folder.
void copyFixture(const std::string& fixture, const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), std::filesystem::path(folder) / entry.path().filename());
}

struct Started {
    pid_t pid = -1;
    int fd = -1;
    std::string folder;  // the point's folder, removed when it ends
    std::string failed;  // why no child runs
};

// Starts one row in a child with allocation n failing (0: none).
Started startPoint(const Row& row, const std::string& fixture, long n) {
    Started started;
    started.folder = pointFolder(fixture);
    if (started.folder.empty()) {
        started.failed = "no folder";
        return started;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        started.failed = "no pipe";
        return started;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        started.failed = "no child";
        return started;
    }
    if (pid == 0) {
        // The child never returns into the test program: whatever happens,
        // it ends here.
        ::close(fds[0]);
        Point point;
        try {
            point.folder = started.folder;
            copyFixture(fixture, point.folder);
#if !defined(__SANITIZE_ADDRESS__)
            pointToFail = n;
#else
            (void)n;
#endif
            // On a thread of its own: the call meets the thread's state as a
            // host thread's first call does (no thread-local object made yet).
            bool threw = false;
            std::thread fresh([&] {
                try {
                    row.run(point);
                } catch (...) {
                    threw = true;
                }
            });
            fresh.join();
            if (threw) ::_exit(5);
        } catch (...) {
            ::_exit(5);
        }
#if !defined(__SANITIZE_ADDRESS__)
        const bool reached = failureReached;
#else
        const bool reached = false;
#endif
        try {
            std::string report(reinterpret_cast<const char*>(&point.result), sizeof point.result);
            report += reached ? '1' : '0';
            report += point.handedOut ? '1' : '0';
            report += point.called ? '1' : '0';
            report += point.output;
            for (std::size_t put = 0; put < report.size();) {
                const ssize_t wrote = ::write(fds[1], report.data() + put, report.size() - put);
                if (wrote <= 0) ::_exit(4);
                put += static_cast<std::size_t>(wrote);
            }
        } catch (...) {
            ::_exit(6);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    started.pid = pid;
    started.fd = fds[0];
    return started;
}

// Waits for a started point and reads its report.
Outcome finishPoint(const Started& started) {
    Outcome outcome;
    std::error_code ignored;
    if (!started.failed.empty()) {
        if (!started.folder.empty()) std::filesystem::remove_all(started.folder, ignored);
        outcome.ended = started.failed;
        return outcome;
    }
    // A deadline for a real hang only: one call takes milliseconds.
    const testsupport::ProgramRun run =
        testsupport::waitForChild(started.pid, testsupport::deadline(std::chrono::seconds(120)), started.fd);
    const std::string& report = run.out;
    std::filesystem::remove_all(started.folder, ignored);
    if (run.timedOut) {
        outcome.ended = "no end within two minutes";
    } else if (run.signal != 0) {
        outcome.ended = run.how();
    } else if (run.exitStatus == 5) {
        outcome.ended = "an exception left the call";
    } else if (run.exitStatus != 0 || report.size() < sizeof outcome.result + 3) {
        outcome.ended = run.how() + " without a report";
    } else {
        std::memcpy(&outcome.result, report.data(), sizeof outcome.result);
        outcome.reached = report[sizeof outcome.result] == '1';
        outcome.handedOut = report[sizeof outcome.result + 1] == '1';
        outcome.called = report[sizeof outcome.result + 2] == '1';
        outcome.output = report.substr(sizeof outcome.result + 3);
    }
    return outcome;
}

Outcome runPoint(const Row& row, const std::string& fixture, long n) {
    return finishPoint(startPoint(row, fixture, n));
}

// What a row's sweep found wrong; empty when every point was sound.
std::vector<std::string> sweep(const Row& row, const std::string& fixture, long* points) {
    std::vector<std::string> faults;
    const Outcome plain = runPoint(row, fixture, 0);
    if (!plain.ended.empty()) return {"without a failure: " + plain.ended};
    // Without a failure the call is made and succeeds, or every point below
    // would only compare one failure with another.
    if (!plain.called) return {"without a failure: the row never came to its call (its fixture is broken)"};
    if (plain.result != row.expected)
        return {"without a failure: code " + std::to_string(plain.result) + " instead of " +
                std::to_string(row.expected)};
    // The row's output must not depend on chance, or nothing can be compared.
    const Outcome again = runPoint(row, fixture, 0);
    if (again.result != plain.result || again.output != plain.output)
        return {"two runs without a failure differ:\n" + plain.output + "\n" + again.output};
    // A few points at a time, each in its own child.
    constexpr long kAtOnce = 4;
    long n = 1;
    std::vector<Outcome> batch;
    for (;; ++n) {
        if (batch.empty()) {
            std::vector<Started> started;
            for (long k = 0; k < kAtOnce; ++k) started.push_back(startPoint(row, fixture, n + kAtOnce - 1 - k));
            while (!started.empty()) {
                batch.push_back(finishPoint(started.back()));
                started.pop_back();
            }
            std::reverse(batch.begin(), batch.end());  // the last one holds point n
        }
        const Outcome point = batch.back();
        batch.pop_back();
        std::string fault;
        if (!point.ended.empty())
            fault = point.ended;
        else if (!point.called)
            fault = "the row never came to its call";
        else if (!point.reached)
            break;
        else if (point.result == ZorErr::kMemory) {
            if (point.handedOut) fault = "-96 with something handed out";
        } else if (point.result != plain.result) {
            fault = "code " + std::to_string(point.result);
        } else if (point.output != plain.output) {
            fault = "code " + std::to_string(point.result) + " with another output:\n  " + point.output +
                    "\n  instead of\n  " + plain.output;
        }
        if (!fault.empty() && faults.size() < 12) faults.push_back("allocation " + std::to_string(n) + ": " + fault);
        if (n > 200000) {
            faults.push_back("still reaching allocation " + std::to_string(n));
            break;
        }
    }
    *points = n - 1;
    // A call that reaches no allocation leaves the sweep nothing to try.
    if (*points == 0) faults.push_back("the call reached no allocation: the sweep tried nothing");
    return faults;
}

// ---- the fixture --------------------------------------------------------

class AllocationSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture = new TempFolder("sweep");
        const std::string f = fixture->folder();
        const std::string signer = std::string(kSigner) + ".z." + yearCode(true);
        ready = makeMessageKeys(f);
        if (!ready) return;
        const std::string hexPassword = hexPasswordOf(kKeyPass);
        writeFile(f + "text.txt", "Bonjour Bob,\nà bientôt.");
        writeFile(f + "a.bin", std::string("%PDF\0\x01\x02", 7));
        writeFile(f + "plain.bin", std::string(100, 'p'));
        writeFile(f + "notes.txt", "Notes de la réunion\n");
        writeFile(f + "figures.bin", std::string("\0\x01\x02 chiffres", 12));

        // Inputs that the reading rows take from the fixture.
        std::string pass = kSignerPass;
        char id[1100] = {0};
        ready =
            Zor2Crypterfilegris((f + "text.txt").c_str(), (f + "a.bin").c_str(), kKeyName, kSigner, hexPassword.c_str(),
                                pass.data(), f.c_str(), "bob@x.fr", "cc@x.fr", "carol@z.fr", "reply@x.fr", "Objet",
                                "2026-03-05 10:00:00", nullptr, (f + "message.grey").c_str(), id, 0) == 0;
        // Two attachments whose names the mail output writes as several
        // encoded words each (non-ASCII, longer than one word).
        pass = kSignerPass;
        const std::string named =
            attachmentEntry(f + "notes.txt", kFirstName) + attachmentEntry(f + "figures.bin", kSecondName);
        ready =
            ready && Zor2Crypterfilegris((f + "text.txt").c_str(), named.c_str(), kKeyName, kSigner,
                                         hexPassword.c_str(), pass.data(), f.c_str(), "bob@x.fr", "", "", "", "Pièces",
                                         "2026-03-05 10:00:00", nullptr, (f + "named.grey").c_str(), id, 0) == 0;
        pass = kSignerPass;
        ready = ready && Zor2Crypterfile((f + "text.txt").c_str(), (f + "a.bin").c_str(), kKeyName, kSigner,
                                         hexPassword.c_str(), pass.data(), f.c_str(), "bob@x.fr", "", "", "", "Objet",
                                         "2026-03-05 10:00:00", nullptr, (f + "message.https").c_str(), id, 0) == 0;
        std::string out(8192, '\0');
        pass = kSignerPass;
        ready = ready && Zor2GetSignatureXMLLight2("signed text", kSigner, pass.data(), f.c_str(), out.data(), 1) == 0;
        writeFile(f + "sign1", out.c_str());
        pass = kSignerPass;
        ready = ready && Zor2GetSignatureXMLLight2("short", kSigner, pass.data(), f.c_str(), out.data(), 0) == 0;
        writeFile(f + "sign0", out.c_str());
        ready = ready && Zor2AesPub("sealed text", (signer + ".pem").c_str(), f.c_str(), out.data(), 0) == 0;
        writeFile(f + "aespub", out.c_str());
        ready = ready && Zor2Aes("some text to hide", kHexKey.c_str(), 0, out.data(), 0) == 0;
        writeFile(f + "aes", out.c_str());
        ready = ready &&
                Zor2AesFile((f + "plain.bin").c_str(), (f + "plain.aes").c_str(), kHexKey.c_str(), nullptr, 0, 0) == 0;
        writeFile(f + "key.plain", std::string(4096, 'k'));
        ready = ready &&
                zorvanelv2aesutility((f + "key.plain").c_str(), (f + "key.over").c_str(), kInstallationCode, 1) == 0;
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer brings its own malloc family, which this program cannot replace; "
                        "the build without it runs the sweep";
#endif
        ASSERT_TRUE(ready) << "the fixture could not be made";
    }

    static void runRows(const std::vector<Row>& rows) {
        // SWEEP_ROW=name sweeps that row alone.
        const char* only = std::getenv("SWEEP_ROW");
        for (const Row& row : rows) {
            if (only != nullptr && row.name != std::string(only)) continue;
            SCOPED_TRACE(row.name);
            long points = 0;
            const auto started = std::chrono::steady_clock::now();
            const std::vector<std::string> faults = sweep(row, fixture->folder(), &points);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            std::string all;
            for (const std::string& fault : faults) all += "\n" + fault;
            EXPECT_TRUE(faults.empty()) << row.name << ":" << all;
            std::printf("%-48s %6ld allocations  %6lld ms\n", row.name, points, static_cast<long long>(took.count()));
        }
    }

    // Calls that have no code for a memory shortage (a length, a fixed 0, no
    // result at all) must not allocate: a failing allocation would go
    // unnoticed. Each ends as the row expects, and a point that fails the
    // first allocation is never reached.
    static void runRowsWithoutAllocation(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Outcome plain = runPoint(row, fixture->folder(), 0);
            ASSERT_EQ(plain.ended, "") << row.name;
            EXPECT_TRUE(plain.called) << row.name << ": the row never came to its call";
            EXPECT_EQ(plain.result, row.expected) << row.name;
            const Outcome first = runPoint(row, fixture->folder(), 1);
            ASSERT_EQ(first.ended, "") << row.name;
            EXPECT_FALSE(first.reached) << row.name << " allocates, but cannot report a memory shortage";
            EXPECT_EQ(first.output, plain.output) << row.name;
        }
    }

    static inline TempFolder* fixture = nullptr;
    static inline bool ready = false;
};

// ---- the rows -----------------------------------------------------------

// A line of 300 letters with a blank every 17, in a buffer with room to fold it.
std::string spacedLine(char letter) {
    std::string line(300, letter);
    for (std::size_t i = 10; i < line.size(); i += 17) line[i] = ' ';
    line.resize(1024, '\0');
    return line;
}

// A caller's buffer that was filled: its text.
std::string textOf(const std::string& buffer) { return buffer.c_str(); }

// The mail with its random boundary named by a fixed word.
std::string withFixedBoundary(std::string mail) {
    const std::string marker = "boundary=\"";
    const std::size_t at = mail.find(marker);
    if (at == std::string::npos) return mail;
    const std::size_t end = mail.find('"', at + marker.size());
    if (end == std::string::npos) return mail;
    return replaceAll(mail, mail.substr(at + marker.size(), end - at - marker.size()), "BOUNDARY");
}

// The red block tree of one of the fixture's grey blocks (made without
// failures).
TypV2BlockCell* redTree(const Point& p, const char* grey = "message.grey") {
    TypV2BlockCell* red = nullptr;
    if (Zor2DecrypterfileGris(p.file(grey).c_str(), p.folder.c_str(), hexPasswordOf(kKeyPass).c_str(), &red) != 0)
        return nullptr;
    return red;
}

std::string flatOf(TypV2BlockCell* tree) {
    std::uint8_t* flat = nullptr;
    std::uint64_t length = 0;
    if (tree == nullptr || tree->GetFlatData(&flat, &length, nullptr) != 0) return "<no flat form>";
    std::string out = testsupport::toHex(std::string(reinterpret_cast<const char*>(flat), length));
    std::free(flat);
    return out;
}

void releaseTree(TypV2BlockCell* tree) {
    if (tree == nullptr) return;
    tree->Kill();
    delete tree;
}

// The mail of a grey block's red tree, made by convert (which releases the
// tree), with its random boundary named by a fixed word.
Row mailRow(const char* name, const char* grey, std::int64_t (*convert)(TypV2BlockCell* red, char** mail)) {
    return {name, [grey, convert](Point& p) {
                TypV2BlockCell* red = redTree(p, grey);
                if (red == nullptr) return;
                char* mail = nullptr;
                p.call([&] { return convert(red, &mail); });
                p.handedOut = p.result != 0 && mail != nullptr;
                p.output = withFixedBoundary(takeText(mail));
            }};
}

// The attachment parts of a grey block's red tree, from its first "PJ" block on.
Row attachmentPartsRow(const char* name, const char* grey) {
    return {name, [grey](Point& p) {
                TypV2BlockCell* red = redTree(p, grey);
                if (red == nullptr) return;
                char* text = nullptr;
                p.call([&] { return GetMimePJFromRedBlock(red->FindSubBlock("PJ"), &text, "BOUNDARY"); });
                p.handedOut = p.result != 0 && text != nullptr;
                p.output = takeText(text);
                releaseTree(red);
            }};
}

// A grey block as a reader sees it: its routing and its red tree, with the
// message id (which holds a random session number) replaced by a word.
std::string readGrey(const std::string& grey, const std::string& folder, const std::string& id) {
    char* text = nullptr;
    const std::int64_t opened =
        Zor2DecrypterGrisMemVerbose(reinterpret_cast<const unsigned char*>(grey.data()),
                                    static_cast<std::int64_t>(grey.size()), folder.c_str(), kKeyPass, &text);
    if (opened != 0) return "unreadable: " + std::to_string(opened);
    return replaceAll(takeText(text), id, "ID") + (id.empty() ? " with an empty id" : "");
}

std::string greyOfHttps(const std::string& https) {
    TypV2InstanceCreatorRorozorizaravUnix creator;
    LibraryObject<TypV2BlockCell> block(creator.newTypV2BlockCell());
    if (block->InitCreate(&creator) != 0 ||
        block->LoadFlatData(reinterpret_cast<const std::uint8_t*>(https.data()), https.size()) != 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(block->GetDataForkPtr()), block->GetDataForkLen());
}

// What the rest of the point does with stdout: it goes to a file of the point.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    std::string finish() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        return readFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(AllocationSweep, TextAndKeyFunctions) {
    const std::vector<Row> rows = {
        {"Zor2LibVersion",
         [](Point& p) {
             char* text = nullptr;
             p.call([&] { return Zor2LibVersion(&text); });
             p.handedOut = p.result != 0 && text != nullptr;
             p.output = takeText(text);
         }},
        {"ZorV2InitCcharstringWithConst",
         [](Point& p) {
             char* text = nullptr;
             // A length, not a code: 0 says that nothing was made, as -96 does.
             p.call([&] { return ZorV2InitCcharstringWithConst(&text, "copied"); });
             p.handedOut = p.result <= 0 && text != nullptr;
             if (p.result == 0) p.result = ZorErr::kMemory;
             p.output = takeText(text);
         },
         7},
        {"BuildHexPassword",
         [](Point& p) {
             char out[65] = {0};
             p.call([&] { return BuildHexPassword("a pass phrase", out); });
             p.output = out;
         }},
        {"Zor2Aes encrypting",
         [](Point& p) {
             std::string out(512, '\0');
             p.call([&] { return Zor2Aes("some text to hide", kHexKey.c_str(), 0, out.data(), 0); });
             std::string back(512, '\0');
             if (p.result == 0 && Zor2Aes(out.c_str(), kHexKey.c_str(), 1, back.data(), 0) == 0)
                 p.output = back.c_str();
         }},
        {"Zor2Aes decrypting",
         [](Point& p) {
             std::string out(512, '\0');
             const std::string encrypted = readFile(p.file("aes"));
             p.call([&] { return Zor2Aes(encrypted.c_str(), kHexKey.c_str(), 1, out.data(), 0); });
             p.output = textOf(out);
         }},
        {"Zor2AesFile encrypting",
         [](Point& p) {
             p.call([&] {
                 return Zor2AesFile(p.file("plain.bin").c_str(), p.file("out").c_str(), kHexKey.c_str(), nullptr, 0, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             if (p.result == 0 &&
                 Zor2AesFile(p.file("out").c_str(), p.file("back").c_str(), kHexKey.c_str(), nullptr, 1, 0) == 0)
                 p.output = readFile(p.file("back"));
         }},
        {"Zor2AesFile decrypting",
         [](Point& p) {
             p.call([&] {
                 return Zor2AesFile(p.file("plain.aes").c_str(), p.file("out").c_str(), kHexKey.c_str(), nullptr, 1, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             p.output = readFile(p.file("out"));
         }},
        {"Zor2AesFile changing the key",
         [](Point& p) {
             p.call([&] {
                 return Zor2AesFile(p.file("plain.aes").c_str(), p.file("out").c_str(), kHexKey.c_str(),
                                    kOtherHexKey.c_str(), 2, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             if (p.result == 0 &&
                 Zor2AesFile(p.file("out").c_str(), p.file("back").c_str(), kOtherHexKey.c_str(), nullptr, 1, 0) == 0)
                 p.output = readFile(p.file("back"));
         }},
        {"Zor2AesPub",
         [](Point& p) {
             std::string out(8192, '\0');
             const std::string certificate = std::string(kSigner) + ".z." + yearCode(true) + ".pem";
             p.call([&] { return Zor2AesPub("sealed text", certificate.c_str(), p.folder.c_str(), out.data(), 0); });
             std::string back(5001, '\0');
             if (p.result == 0 && Zor2DeAesPriv(out.c_str(), "s_m pass", p.folder.c_str(), back.data(), 0) == 0)
                 p.output = back.c_str();
         }},
        {"Zor2DeAesPriv",
         [](Point& p) {
             std::string out(5001, '\0');
             const std::string sealed = readFile(p.file("aespub"));
             p.call([&] { return Zor2DeAesPriv(sealed.c_str(), "s_m pass", p.folder.c_str(), out.data(), 0); });
             p.output = textOf(out);
         }},
        {"zorvanelv2aesutility over-encrypting",
         [](Point& p) {
             p.call([&] {
                 return zorvanelv2aesutility(p.file("key.plain").c_str(), p.file("out").c_str(), kInstallationCode, 1);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             if (p.result == 0 &&
                 zorvanelv2aesutility(p.file("out").c_str(), p.file("back").c_str(), kInstallationCode, 0) == 0)
                 p.output = readFile(p.file("back"));
         }},
        {"zorvanelv2aesutility decrypting",
         [](Point& p) {
             p.call([&] {
                 return zorvanelv2aesutility(p.file("key.over").c_str(), p.file("out").c_str(), kInstallationCode, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             p.output = readFile(p.file("out"));
         }},
        {"Zorv2KeyInfos",
         [](Point& p) {
             std::string out(2048, '\0');
             const std::string key = p.file(std::string(kKeyName) + "." + yearCode(false));
             p.call([&] { return Zorv2KeyInfos(key.c_str(), out.data(), 1); });
             p.output = textOf(out);
         }},
        {"Zor2GetSignatureXMLLight",
         [](Point& p) {
             std::string out(8192, '\0');
             std::string pass = kSignerPass;
             p.call([&] {
                 return Zor2GetSignatureXMLLight("signed text", kSigner, pass.data(), p.folder.c_str(), out.data());
             });
             p.output = textOf(out);
         }},
        {"Zor2GetSignatureXMLLight2 mode 0",
         [](Point& p) {
             std::string out(8192, '\0');
             std::string pass = kSignerPass;
             p.call([&] {
                 return Zor2GetSignatureXMLLight2("short", kSigner, pass.data(), p.folder.c_str(), out.data(), 0);
             });
             p.output = textOf(out);
         }},
        {"Zor2ExtractFromSignature mode 1",
         [](Point& p) {
             std::string out(8192, '\0');
             const std::string block = readFile(p.file("sign1"));
             p.call([&] { return Zor2ExtractFromSignature(block.c_str(), p.folder.c_str(), out.data(), 0); });
             p.output = textOf(out);
             p.handedOut = p.result != 0 && p.output.find("<DT>") != std::string::npos;
         }},
        {"Zor2ExtractFromSignature mode 0",
         [](Point& p) {
             std::string out(8192, '\0');
             const std::string block = readFile(p.file("sign0"));
             p.call([&] { return Zor2ExtractFromSignature(block.c_str(), p.folder.c_str(), out.data(), 1); });
             p.output = textOf(out);
             p.handedOut = p.result != 0 && p.output.find("<DT>") != std::string::npos;
         }},
    };
    runRows(rows);
}

TEST_F(AllocationSweep, MessageFunctions) {
    const std::vector<Row> rows = {
        {"Zor2Crypterfilegris",
         [](Point& p) {
             std::string pass = kSignerPass;
             char id[1100] = {0};
             const std::string hexPassword = hexPasswordOf(kKeyPass);
             p.call([&] {
                 return Zor2Crypterfilegris(p.file("text.txt").c_str(), p.file("a.bin").c_str(), kKeyName, kSigner,
                                            hexPassword.c_str(), pass.data(), p.folder.c_str(), "bob@x.fr", "cc@x.fr",
                                            "carol@z.fr", "reply@x.fr", "Objet", "2026-03-05 10:00:00", nullptr,
                                            p.file("out").c_str(), id, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             if (p.result == 0) p.output = readGrey(readFile(p.file("out")), p.folder, id);
         }},
        {"Zor2Crypterfile",
         [](Point& p) {
             std::string pass = kSignerPass;
             char id[1100] = {0};
             const std::string hexPassword = hexPasswordOf(kKeyPass);
             p.call([&] {
                 return Zor2Crypterfile(p.file("text.txt").c_str(), p.file("a.bin").c_str(), kKeyName, kSigner,
                                        hexPassword.c_str(), pass.data(), p.folder.c_str(), "bob@x.fr", "", "", "",
                                        "Objet", "2026-03-05 10:00:00", nullptr, p.file("out").c_str(), id, 0);
             });
             p.handedOut = p.result != 0 && fileExists(p.file("out"));
             if (p.result == 0) p.output = readGrey(greyOfHttps(readFile(p.file("out"))), p.folder, id);
         }},
        {"Zor2CrypterMem",
         [](Point& p) {
             std::string pass = kSignerPass;
             char id[1100] = {0};
             unsigned char* https = nullptr;
             std::int64_t length = 0;
             p.call([&] {
                 return Zor2CrypterMem("Salut\nBob", p.file("a.bin").c_str(), kKeyName, kSigner, kKeyPass, pass.data(),
                                       p.folder.c_str(), "bob@x.fr", "", "carol@z.fr", "", "Objet",
                                       "2026-03-05 10:00:00", &https, &length, id, 0);
             });
             p.handedOut = p.result != 0 && https != nullptr;
             if (p.result == 0 && https != nullptr)
                 p.output = readGrey(greyOfHttps(std::string(reinterpret_cast<char*>(https), length)), p.folder, id);
             std::free(https);
         }},
        {"Zor2DecrypterGrisMem",
         [](Point& p) {
             const std::string grey = readFile(p.file("message.grey"));
             char* text = nullptr;
             p.call([&] {
                 return Zor2DecrypterGrisMem(reinterpret_cast<const unsigned char*>(grey.data()),
                                             static_cast<std::int64_t>(grey.size()), p.folder.c_str(), kKeyPass, &text);
             });
             p.handedOut = p.result != 0 && text != nullptr;
             p.output = takeText(text);
         }},
        {"Zor2DecrypterGrisMemVerbose",
         [](Point& p) {
             const std::string grey = readFile(p.file("message.grey"));
             char* text = nullptr;
             p.call([&] {
                 return Zor2DecrypterGrisMemVerbose(reinterpret_cast<const unsigned char*>(grey.data()),
                                                    static_cast<std::int64_t>(grey.size()), p.folder.c_str(), kKeyPass,
                                                    &text);
             });
             p.handedOut = p.result != 0 && text != nullptr;
             p.output = takeText(text);
         }},
        {"Zor2DecrypterfileGris",
         [](Point& p) {
             TypV2BlockCell* red = nullptr;
             const std::string hexPassword = hexPasswordOf(kKeyPass);
             p.call([&] {
                 return Zor2DecrypterfileGris(p.file("message.grey").c_str(), p.folder.c_str(), hexPassword.c_str(),
                                              &red);
             });
             p.handedOut = p.result != 0 && red != nullptr;
             if (p.result == 0) p.output = flatOf(red);
             releaseTree(red);
         }},
        {"Zor2ExtractRoutageOnlyFromHTTPSBlock",
         [](Point& p) {
             CapturedStdout printed(p.file("stdout"));
             p.call([&] {
                 return Zor2ExtractRoutageOnlyFromHTTPSBlock(p.file("message.https").c_str(), 0, p.folder.c_str(), 1,
                                                             0);
             });
             p.output = printed.finish();
             p.handedOut = p.result != 0 && p.output.find("<RESULT>") != std::string::npos;
         }},
        {"Zor2ExtractRoutageOnlyFromGrisBlock",
         [](Point& p) {
             char* routing = nullptr;
             CapturedStdout printed(p.file("stdout"));
             p.call([&] {
                 return Zor2ExtractRoutageOnlyFromGrisBlock(p.file("message.grey").c_str(), 0, &routing, 1, 0);
             });
             p.output = printed.finish();
             p.handedOut = p.result != 0 && (routing != nullptr || p.output.find("<RESULT>") != std::string::npos);
             p.output += "\n" + takeText(routing);
         }},
        mailRow("Zor2ConvertRedBlockToEml", "message.grey",
                [](TypV2BlockCell* red, char** mail) { return Zor2ConvertRedBlockToEml(red, mail); }),
        mailRow("Zor2ConvertRedBlockToEml2", "message.grey",
                [](TypV2BlockCell* red, char** mail) {
                    return Zor2ConvertRedBlockToEml2(red, mail, "X-Extra: yes\r\n", 1);
                }),
        attachmentPartsRow("GetMimePJFromRedBlock", "message.grey"),
        // Every mail path over attachments whose names go out as encoded
        // words: a word the coder could not make is no success.
        mailRow("Zor2ConvertRedBlockToEml, two named attachments", "named.grey",
                [](TypV2BlockCell* red, char** mail) { return Zor2ConvertRedBlockToEml(red, mail); }),
        mailRow("Zor2ConvertRedBlockToEml2, two named attachments", "named.grey",
                [](TypV2BlockCell* red, char** mail) { return Zor2ConvertRedBlockToEml2(red, mail, nullptr, 1); }),
        attachmentPartsRow("GetMimePJFromRedBlock, two named attachments", "named.grey"),
        {"GetFlatTextFromRedBlock",
         [](Point& p) {
             TypV2BlockCell* red = redTree(p);
             if (red == nullptr) return;
             char* text = nullptr;
             p.call([&] { return GetFlatTextFromRedBlock(red->FindSubBlock("TEXT"), &text); });
             p.handedOut = p.result != 0 && text != nullptr;
             p.output = takeText(text);
             releaseTree(red);
         }},
        {"getHeaderMimeFromRoutXML",
         [](Point& p) {
             char* header = nullptr;
             const std::string routing =
                 "<M><F>alice@zorvanel.fr</F><D>bob@x.fr,carol@zorvanel.fr</D><CC>dan@x.fr</CC><R></R>"
                 "<S>T2JqZXQgZCd1biBtZXNzYWdlIGJpZW4gcGx1cyBsb25nIHF1ZSBsYSBsaWduZQ==</S>"
                 "<DT>2026-03-05 10:00:00</DT><I>Mid[1]</I></M>";
             p.call([&] { return getHeaderMimeFromRoutXML(routing.c_str(), &header, 1); });
             p.handedOut = p.result != 0 && header != nullptr;
             p.output = takeText(header);
         }},
        {"zor2ExtractSmallValueFromXMLLight",
         [](Point& p) {
             char out[64] = {0};
             p.call([&] {
                 return zor2ExtractSmallValueFromXMLLight("<A>1</A><B>two</B><B>three</B>", "B", 2, out, 0, 63);
             });
             p.output = out;
         }},
    };
    runRows(rows);
}

TEST_F(AllocationSweep, MailTextAndCharsetFunctions) {
    const std::vector<Row> rows = {
        {"zor2encodeQuotedPrintable",
         [](Point& p) {
             const std::string text = "Déjà vu = " + std::string(120, 'x') + " \r\nfin ";
             char* out = nullptr;
             std::int64_t length = 0;
             p.call([&] {
                 return zor2encodeQuotedPrintable(reinterpret_cast<const unsigned char*>(text.data()),
                                                  static_cast<std::int64_t>(text.size()), &out, &length);
             });
             p.handedOut = p.result != 0 && out != nullptr;
             p.output = takeText(out) + "/" + std::to_string(length);
         }},
        {"zor2encodeQuotedPrintableParam",
         [](Point& p) {
             const std::string text = std::string(200, 'y') + "=";
             char* out = nullptr;
             std::int64_t length = 0;
             p.call([&] {
                 return zor2encodeQuotedPrintableParam(reinterpret_cast<const unsigned char*>(text.data()),
                                                       static_cast<std::int64_t>(text.size()), &out, &length, 40);
             });
             p.handedOut = p.result != 0 && out != nullptr;
             p.output = takeText(out) + "/" + std::to_string(length);
         }},
        {"foldSubject",
         [](Point& p) {
             char out[1024] = {0};
             p.call([&] {
                 return foldSubject(
                     "Un objet tr\xC3\xA8s long "
                     "qui doit \xC3\xAAtre pli\xC3\xA9 sur plusieurs lignes, encore et encore et encore",
                     out, sizeof out);
             });
             p.output = out;
         }},
        {"limite78param",
         [](Point& p) {
             std::string text = spacedLine('a');
             p.call([&] { return limite78param(text.data(), 30); });
             p.output = text.c_str();
         }},
        {"limite78",
         [](Point& p) {
             std::string text = spacedLine('b');
             p.call([&] { return limite78(text.data()); });
             p.output = text.c_str();
         }},
        // Functions without a result: one that could not do its work leaves
        // the text as it was, which counts as its -96.
        {"limite78simple",
         [](Point& p) {
             std::string text = spacedLine('c');
             const std::string before = text.c_str();
             p.call([&] {
                 limite78simple(text.data());
                 return std::int64_t{0};
             });
             p.output = text.c_str();
             if (p.output == before) p.result = ZorErr::kMemory;
         }},
        {"limite78simpleCR",
         [](Point& p) {
             std::string text = spacedLine('d');
             const std::string before = text.c_str();
             p.call([&] {
                 limite78simpleCR(text.data());
                 return std::int64_t{0};
             });
             p.output = text.c_str();
             if (p.output == before) p.result = ZorErr::kMemory;
         }},
        {"convertaddressestomss",
         [](Point& p) {
             char out[2048] = {0};
             p.call([&] { return convertaddressestomss("bob@x.fr,carol@zorvanel.fr", out); });
             p.output = out;
         }},
        {"convertzorvanelsqldatetoemldate",
         [](Point& p) {
             char out[64] = {0};
             p.call([&] { return convertzorvanelsqldatetoemldate("2026-03-05 10:00:00", out); });
             p.output = out;
         }},
        {"library log",
         [](Point& p) {
             p.call([&] {
                 Zor2activateLog(p.folder.c_str());
                 putToLog("an entry %d", 1);
                 putToLogSimple("another entry");
                 return std::int64_t{0};
             });
         }},
    };
    runRows(rows);
}

TEST_F(AllocationSweep, CallsWithoutAMemoryCodeAllocateNothing) {
    const std::vector<Row> rows = {
        {"enleverlf",
         [](Point& p) {
             std::string text = "a\nb\r\nc\n";
             p.call([&] { return enleverlf(text.data()); });
             p.output = text.c_str();
         }},
        {"GetMimeSeparator",
         [](Point& p) {
             char out[64] = {0};
             p.call([&] { return GetMimeSeparator(out); });
             p.output = std::to_string(std::strlen(out));
         }},
        {"character sets",
         [](Point& p) {
             const unsigned char mac[] = "caf\x8E\rna\x95ve";
             unsigned char utf8[64] = {0}, latin[64] = {0}, back[64] = {0};
             std::int64_t utf8Length = 0, latinLength = sizeof latin;
             p.call([&] {
                 convertirmacromantoutf8(mac, sizeof mac - 1, utf8, &utf8Length);
                 macosromanversisolatin(mac, sizeof mac - 1, latin, &latinLength);
                 std::memcpy(back, latin, static_cast<std::size_t>(latinLength));
                 convertisolatinversmacroman(back, latinLength, 0);
                 return std::int64_t{0};
             });
             unsigned char longText[32] = {0};
             copyTextUtf8ToLongStr(longText, "d\xC3\xA9j\xC3\xA0\nvu", 20);
             p.output = std::string(reinterpret_cast<char*>(utf8)) + "|" + reinterpret_cast<char*>(latin) + "|" +
                        reinterpret_cast<char*>(back) + "|" + reinterpret_cast<char*>(longText);
         }},
        {"string helpers",
         [](Point& p) {
             char text[] = "Mixed Case", first[64] = {0}, second[64] = {0}, cleaned[64] = {0}, copy[64] = {0};
             p.call([&] {
                 uppercasecharstring(text, 5);
                 lowercasecharstring(text + 6, 4);
                 splitvirgule("one,two", first, second);
                 low_CleanBadChars("a/b:c", cleaned);
                 ZorV2Mystrcpy(copy, "abc", sizeof copy);
                 ZorV2Mystrcat(copy, "def", sizeof copy);
                 return std::int64_t{low_startwith("prefix-text", "prefix")};
             });
             p.output = std::string(text) + "|" + first + "|" + second + "|" + cleaned + "|" + copy;
         },
         1},
    };
    runRowsWithoutAllocation(rows);
}

// ---- decrypted bytes that go back to the heap ----------------------------

#if !defined(__SANITIZE_ADDRESS__)
class FreedBlocks : public AllocationSweep {
protected:
    // How many blocks freed while body ran held text.
    static int unwipedDuring(const char* text, const std::function<void()>& body) {
        unwipedFrees = 0;
        watchedText = text;
        body();
        watchedText = nullptr;
        return unwipedFrees.load();
    }
};

// The red routing of a message exists only decrypted: its "<CC>" element
// stands in the red form alone (the grey routing lists every recipient in
// "<D>"). The readers copy it out of the red tree to check its sender; no
// copy may go back to the heap as it was.
TEST_F(FreedBlocks, DecryptedRoutingIsWipedBeforeItIsFreed) {
    static constexpr char kRedOnly[] = "</D><CC>cc@x.fr</CC>";
    const std::string folder = fixture->folder();
    const std::string grey = readFile(folder + "message.grey");
    ASSERT_EQ(grey.find(kRedOnly), std::string::npos) << "the grey block shows the red routing";

    // The watch sees a block freed as it was.
    EXPECT_EQ(unwipedDuring(kRedOnly, [] { std::free(::strdup("<M><D>bob@x.fr</D><CC>cc@x.fr</CC></M>")); }), 1);

    const std::string hexPassword = hexPasswordOf(kKeyPass);
    const auto* greyBytes = reinterpret_cast<const unsigned char*>(grey.data());
    const auto greyLength = static_cast<std::int64_t>(grey.size());
    TypV2BlockCell* red = nullptr;
    char* text = nullptr;
    char* verbose = nullptr;
    const std::vector<std::pair<const char*, std::function<std::int64_t()>>> readers = {
        {"Zor2DecrypterfileGris",
         [&] {
             return Zor2DecrypterfileGris((folder + "message.grey").c_str(), folder.c_str(), hexPassword.c_str(), &red);
         }},
        {"Zor2DecrypterGrisMem",
         [&] { return Zor2DecrypterGrisMem(greyBytes, greyLength, folder.c_str(), kKeyPass, &text); }},
        {"Zor2DecrypterGrisMemVerbose",
         [&] { return Zor2DecrypterGrisMemVerbose(greyBytes, greyLength, folder.c_str(), kKeyPass, &verbose); }},
    };
    for (const auto& [name, read] : readers) {
        std::int64_t result = -1;
        EXPECT_EQ(unwipedDuring(kRedOnly, [&] { result = read(); }), 0) << name;
        EXPECT_EQ(result, 0) << name;
    }
    // What the calls handed out holds the red routing (the watch had
    // something to find), and is the caller's to release.
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(kRedOnly), std::string::npos);
    Zorv2FreeNativePtrStr(&text);
    Zorv2FreeNativePtrStr(&verbose);
    releaseTree(red);
}

// The mail output takes routing values, the subject and the attachment
// names out of a red tree, decodes and rewrites them: none of its copies
// goes back to the heap as it was (the mail text itself is the caller's).
TEST_F(FreedBlocks, MailOutputWipesTheValuesItTakesFromTheRedTree) {
    const std::string folder = fixture->folder();
    const std::string hexPassword = hexPasswordOf(kKeyPass);
    const std::vector<std::string> values = {
        "bob@x.fr",  // a recipient
        base64("Pièces"),
        "Pièces",                  // the subject, as stored and decoded
        kFirstName.substr(0, 20),  // an attachment name, decoded
        base64(kFirstName).substr(0, 20),
        base64(kSecondName.substr(0, 30)).substr(0, 20),
        "Bonjour Bob",  // the text
    };
    struct Call {
        const char* name;
        std::function<std::int64_t(TypV2BlockCell*, char**)> run;
        bool releasesTree;
    };
    const Call calls[] = {
        {"Zor2ConvertRedBlockToEml", [](TypV2BlockCell* red, char** out) { return Zor2ConvertRedBlockToEml(red, out); },
         true},
        {"Zor2ConvertRedBlockToEml2 with folded subject",
         [](TypV2BlockCell* red, char** out) { return Zor2ConvertRedBlockToEml2(red, out, nullptr, 1); }, true},
        {"GetMimePJFromRedBlock",
         [](TypV2BlockCell* red, char** out) { return GetMimePJFromRedBlock(red->FindSubBlock("PJ"), out, "B"); },
         false},
    };
    for (const Call& call : calls) {
        for (const std::string& value : values) {
            TypV2BlockCell* red = nullptr;
            ASSERT_EQ(Zor2DecrypterfileGris((folder + "named.grey").c_str(), folder.c_str(), hexPassword.c_str(), &red),
                      0);
            char* mail = nullptr;
            std::int64_t result = -1;
            EXPECT_EQ(unwipedDuring(value.c_str(), [&] { result = call.run(red, &mail); }), 0)
                << call.name << ": " << value;
            EXPECT_EQ(result, 0) << call.name;
            if (mail != nullptr) Zorv2FreeNativePtrStr(&mail);
            if (!call.releasesTree) releaseTree(red);
        }
    }
}
#endif

}  // namespace
