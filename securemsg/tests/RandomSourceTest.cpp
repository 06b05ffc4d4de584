// The system's random source failing: every plain function that draws
// random bytes ends with -52 (SECUREMSG_ERR_RANDOM) and makes nothing: no
// output, no file, no key material taken from the key files. Functions
// that draw none keep working.
//
// This program replaces the C library's syscall(), getrandom() and
// getentropy(): while a test says so, the getrandom system call that mbed
// TLS's entropy source makes, and the library functions over it, fail with
// EIO (mbed TLS falls back to /dev/urandom only when the call is unknown),
// either on every call or on the nth one alone. The cipher tool, a program
// of its own, runs under a seccomp filter that fails every getrandom call
// with EIO.

#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/SecureRandom.h"
#include "securemsg.h"
#include "tests/MessageTestKeys.h"

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

enum class Source { kWorks, kFails, kFailsOnce };
std::atomic<Source> source{Source::kWorks};
std::atomic<long> drawsSeen{0};
std::atomic<long> drawToFail{0};  // kFailsOnce: the draw that fails, from 1
std::atomic<bool> failureReached{false};

bool drawFails() {
    const Source now = source.load();
    if (now == Source::kWorks) return false;
    const long draw = ++drawsSeen;
    const bool fails = now == Source::kFails || draw == drawToFail.load();
    if (fails) failureReached = true;
    return fails;
}

}  // namespace

extern "C" long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& argument : a) argument = va_arg(args, long);
    va_end(args);
    if (number == SYS_getrandom && drawFails()) {
        errno = EIO;
        return -1;
    }
    using Real = long (*)(long, ...);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" int getentropy(void* buffer, size_t length) {
    if (drawFails()) {
        errno = EIO;
        return -1;
    }
    using Real = int (*)(void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getentropy"));
    return real(buffer, length);
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (drawFails()) {
        errno = EIO;
        return -1;
    }
    using Real = ssize_t (*)(void*, size_t, unsigned int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getrandom"));
    return real(buffer, length, flags);
}

namespace {

using namespace messagetest;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

const std::string kHexKey(64, 'A');
const char kCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";  // an installation code
const std::string kOtherHexKey(64, 'B');

// Runs body with the source as given; it works again afterwards.
std::int64_t withSource(Source mode, long failingDraw, const std::function<std::int64_t()>& body) {
    drawsSeen = 0;
    failureReached = false;
    drawToFail = failingDraw;
    source = mode;
    const std::int64_t result = body();
    source = Source::kWorks;
    return result;
}

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "?";
    return files;
}

// A call of one plain function in a folder holding a copy of the fixture;
// nothing tells whether it made something but its result, its outputs
// (described by made) and the folder.
struct Row {
    const char* name;
    std::function<std::int64_t(const std::string& folder, std::string& made)> run;
};

class RandomSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture = new TempFolder("random");
        const std::string f = fixture->folder();
        ready = makeMessageKeys(f);
        if (!ready) return;
        writeFile(f + "text.txt", "Bonjour Bob");
        writeFile(f + "a.bin", "piece jointe");
        writeFile(f + "plain.txt", "a text to hide");
        std::string pass = kSignerPass;
        char id[1100] = {0};
        ready = Zor2Crypterfilegris((f + "text.txt").c_str(), (f + "a.bin").c_str(), kKeyName, kSigner,
                                    hexPasswordOf(kKeyPass).c_str(), pass.data(), f.c_str(), "bob@x.fr", "", "", "",
                                    "Objet", "2026-03-05 10:00:00", nullptr, (f + "message.grey").c_str(), id, 0) == 0;
        pass = kSignerPass;
        ready = ready &&
                Zor2Crypterfile((f + "text.txt").c_str(), (f + "a.bin").c_str(), kKeyName, kSigner,
                                hexPasswordOf(kKeyPass).c_str(), pass.data(), f.c_str(), "bob@x.fr", "", "", "",
                                "Objet", "2026-03-05 10:00:00", nullptr, (f + "message.https").c_str(), id, 0) == 0;
        std::string out(8192, '\0');
        pass = kSignerPass;
        ready = ready && Zor2GetSignatureXMLLight2("signed", kSigner, pass.data(), f.c_str(), out.data(), 1) == 0;
        writeFile(f + "sign", out.c_str());
        ready = ready && Zor2Aes("hidden", kHexKey.c_str(), 0, out.data(), 0) == 0;
        writeFile(f + "aes", out.c_str());
        const std::string certificate = std::string(kSigner) + ".z." + yearCode(true) + ".pem";
        ready = ready && Zor2AesPub("sealed", certificate.c_str(), f.c_str(), out.data(), 0) == 0;
        writeFile(f + "aespub", out.c_str());
        ready = ready && zorvanelv2aesutility((f + "plain.txt").c_str(), (f + "plain.zor").c_str(), kCode, 1) == 0;
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "the fixture could not be made"; }

    // A fresh copy of the fixture's files.
    static void copyFixture(const TempFolder& to) {
        for (const auto& entry : std::filesystem::directory_iterator(fixture->folder()))
            std::filesystem::copy_file(entry.path(), to.path() / entry.path().filename());
    }

    static inline TempFolder* fixture = nullptr;
    static inline bool ready = false;
};

// What a text output that the caller provides holds: nothing when empty.
std::string textOf(const std::string& buffer) { return buffer.c_str(); }

// Runs call with a caller's buffer of 8192 bytes that holds no text yet;
// made receives what it holds afterwards.
std::int64_t intoBuffer(std::string& made, const std::function<std::int64_t(char* out)>& call) {
    std::string out(8192, 'x');
    const std::int64_t result = call(out.data());
    made = textOf(out);
    return result;
}

// The red block tree of the fixture's grey block, made while the source
// works (inside a call that withSource runs, too).
TypV2BlockCell* redTree(const std::string& folder) {
    const Source mode = source.exchange(Source::kWorks);
    TypV2BlockCell* red = nullptr;
    if (Zor2DecrypterfileGris((folder + "message.grey").c_str(), folder.c_str(), hexPasswordOf(kKeyPass).c_str(),
                              &red) != 0)
        red = nullptr;
    source = mode;
    return red;
}

// The mail of the fixture's red tree, made by convert (which releases the
// tree); made tells whether a mail text was handed out.
std::int64_t mailOf(const std::string& folder, std::string& made,
                    std::int64_t (*convert)(TypV2BlockCell* red, char** mail)) {
    TypV2BlockCell* red = redTree(folder);
    if (red == nullptr) return 1;
    char* mail = nullptr;
    const std::int64_t result = convert(red, &mail);
    made = mail != nullptr ? "a mail text" : "";
    if (mail != nullptr) Zorv2FreeNativePtrStr(&mail);
    return result;
}

// A builder that writes its block to a file ("out"); made receives the
// message id it gave.
using FileBuilder = std::int64_t (*)(const char*, const char*, const char*, const char*, const char*, char*,
                                     const char*, const char*, const char*, const char*, const char*, const char*,
                                     const char*, const char*, const char*, char*, std::int64_t);

Row fileBuilderRow(const char* name, FileBuilder build) {
    return {name, [build](const std::string& f, std::string& made) {
                std::string pass = kSignerPass;
                char id[1100] = {0};
                const std::int64_t result =
                    build((f + "text.txt").c_str(), (f + "a.bin").c_str(), kKeyName, kSigner,
                          hexPasswordOf(kKeyPass).c_str(), pass.data(), f.c_str(), "bob@x.fr", "cc@x.fr", "", "",
                          "Objet", "2026-03-05 10:00:00", nullptr, (f + "out").c_str(), id, 0);
                made = id;
                return result;
            }};
}

// The builders and the mail output.
const std::vector<Row>& buildingRows() {
    static const std::vector<Row> rows = {
        fileBuilderRow("Zor2Crypterfilegris", &Zor2Crypterfilegris),
        fileBuilderRow("Zor2Crypterfile", &Zor2Crypterfile),
        {"Zor2CrypterMem",
         [](const std::string& f, std::string& made) {
             std::string pass = kSignerPass;
             char id[1100] = {0};
             unsigned char* https = nullptr;
             std::int64_t length = 0;
             const std::int64_t result =
                 Zor2CrypterMem("Salut", (f + "a.bin").c_str(), kKeyName, kSigner, kKeyPass, pass.data(), f.c_str(),
                                "bob@x.fr", "", "", "", "Objet", "2026-03-05 10:00:00", &https, &length, id, 0);
             made = std::string(id) + (https != nullptr || length != 0 ? " and an HTTPS block" : "");
             std::free(https);
             return result;
         }},
        {"Zor2ConvertRedBlockToEml",
         [](const std::string& f, std::string& made) {
             return mailOf(f, made,
                           [](TypV2BlockCell* red, char** mail) { return Zor2ConvertRedBlockToEml(red, mail); });
         }},
        {"Zor2ConvertRedBlockToEml2",
         [](const std::string& f, std::string& made) {
             return mailOf(f, made, [](TypV2BlockCell* red, char** mail) {
                 return Zor2ConvertRedBlockToEml2(red, mail, "X-Extra: 1", 1);
             });
         }},
    };
    return rows;
}

// Every function that draws random bytes.
const std::vector<Row>& drawingRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> all = {
            {"Zor2Aes, encrypting",
             [](const std::string&, std::string& made) {
                 return intoBuffer(made, [](char* out) { return Zor2Aes("a text", kHexKey.c_str(), 0, out, 0); });
             }},
            {"Zor2AesFile, encrypting",
             [](const std::string& f, std::string&) {
                 return Zor2AesFile((f + "plain.txt").c_str(), (f + "out").c_str(), kHexKey.c_str(), nullptr, 0, 0);
             }},
            {"Zor2AesFile, decrypting and encrypting again",
             [](const std::string& f, std::string&) {
                 return Zor2AesFile((f + "aes").c_str(), (f + "out").c_str(), kHexKey.c_str(), kOtherHexKey.c_str(), 2,
                                    0);
             }},
            {"Zor2AesPub",
             [](const std::string& f, std::string& made) {
                 const std::string certificate = std::string(kSigner) + ".z." + yearCode(true) + ".pem";
                 return intoBuffer(
                     made, [&](char* out) { return Zor2AesPub("a text", certificate.c_str(), f.c_str(), out, 0); });
             }},
            {"Zor2DeAesPriv",
             [](const std::string& f, std::string& made) {
                 const std::string sealed = readFile(f + "aespub");
                 return intoBuffer(
                     made, [&](char* out) { return Zor2DeAesPriv(sealed.c_str(), "s_m pass", f.c_str(), out, 0); });
             }},
            {"Zor2GetSignatureXMLLight",
             [](const std::string& f, std::string& made) {
                 std::string pass = kSignerPass;
                 return intoBuffer(made, [&](char* out) {
                     return Zor2GetSignatureXMLLight("a text", kSigner, pass.data(), f.c_str(), out);
                 });
             }},
            {"Zor2GetSignatureXMLLight2, digest",
             [](const std::string& f, std::string& made) {
                 std::string pass = kSignerPass;
                 return intoBuffer(made, [&](char* out) {
                     return Zor2GetSignatureXMLLight2("a text", kSigner, pass.data(), f.c_str(), out, 1);
                 });
             }},
            {"GetMimeSeparator",
             [](const std::string&, std::string& made) {
                 return intoBuffer(made, [](char* out) { return GetMimeSeparator(out); });
             }},
        };
        all.insert(all.end(), buildingRows().begin(), buildingRows().end());
        return all;
    }();
    return rows;
}

TEST_F(RandomSource, TheGeneratorReportsMinus52) {
    withSource(Source::kFails, 0, [] {
        SecureRandom random;
        EXPECT_EQ(random.status(), ZorErr::kRandom);
        unsigned char bytes[16];
        std::memset(bytes, 0x55, sizeof bytes);
        EXPECT_EQ(random.fill(bytes, sizeof bytes), ZorErr::kRandom);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), std::string(sizeof bytes, '\0'))
            << "no byte of a failed draw is left to be used";
        long number = 7;
        EXPECT_EQ(random.nonNegative31(&number), ZorErr::kRandom);
        EXPECT_EQ(number, 0);
        return std::int64_t{0};
    });
    EXPECT_TRUE(failureReached) << "the entropy source never asked for random bytes";
}

// Every function that draws random bytes, with the source failing for the
// whole call: -52, nothing handed out or written, the key files as they were.
TEST_F(RandomSource, EveryDrawEndsWithMinus52AndMakesNothing) {
    for (const Row& row : drawingRows()) {
        SCOPED_TRACE(row.name);
        TempFolder folder("random-row");
        copyFixture(folder);
        const auto before = filesOf(folder.folder());
        std::string made;
        EXPECT_EQ(withSource(Source::kFails, 0, [&] { return row.run(folder.folder(), made); }), ZorErr::kRandom);
        EXPECT_TRUE(failureReached) << "no random bytes were asked for";
        EXPECT_EQ(made, "") << "handed out";
        EXPECT_TRUE(filesOf(folder.folder()) == before) << "a file was written or a key file changed";
    }
}

// A source that fails on one draw only, whichever: each function ends with
// -52 before it hands out anything, and a builder before it takes key
// material (each draw of a message comes before its key material is taken).
TEST_F(RandomSource, AnyOneFailingDrawStopsTheCallBeforeKeyMaterialIsTaken) {
    for (const Row& row : drawingRows()) {
        SCOPED_TRACE(row.name);
        long draw = 1;
        for (;; ++draw) {
            SCOPED_TRACE("draw " + std::to_string(draw));
            TempFolder folder("random-once");
            copyFixture(folder);
            const auto before = filesOf(folder.folder());
            std::string made;
            const std::int64_t result =
                withSource(Source::kFailsOnce, draw, [&] { return row.run(folder.folder(), made); });
            if (!failureReached) {
                EXPECT_EQ(result, ZorErr::kOk) << "without a failing draw";
                break;
            }
            EXPECT_EQ(result, ZorErr::kRandom);
            EXPECT_EQ(made, "") << "handed out";
            EXPECT_TRUE(filesOf(folder.folder()) == before) << "a file was written or a key file changed";
            ASSERT_LT(draw, 1000) << "the call keeps drawing";
        }
        EXPECT_GT(draw, 1) << "the call drew nothing";
        std::printf("%-48s %3ld draws\n", row.name, draw - 1);
    }
}

// Reading, decrypting and checking draw no random bytes: a source that
// fails does not stop them.
TEST_F(RandomSource, ReadersNeedNoRandomBytes) {
    const std::string f = fixture->folder();
    const std::string grey = readFile(f + "message.grey");
    const std::vector<Row> rows = {
        {"Zor2DecrypterGrisMem",
         [&](const std::string&, std::string& made) {
             char* text = nullptr;
             const std::int64_t result =
                 Zor2DecrypterGrisMem(reinterpret_cast<const unsigned char*>(grey.data()),
                                      static_cast<std::int64_t>(grey.size()), f.c_str(), kKeyPass, &text);
             made = text != nullptr ? text : "";
             if (text != nullptr) Zorv2FreeNativePtrStr(&text);
             return result;
         }},
        {"Zor2DecrypterfileGris",
         [&](const std::string&, std::string& made) {
             TypV2BlockCell* red = nullptr;
             const std::int64_t result =
                 Zor2DecrypterfileGris((f + "message.grey").c_str(), f.c_str(), hexPasswordOf(kKeyPass).c_str(), &red);
             made = red != nullptr ? "a tree" : "";
             if (red != nullptr) {
                 red->Kill();
                 delete red;
             }
             return result;
         }},
        {"Zor2ExtractRoutageOnlyFromHTTPSBlock",
         [&](const std::string&, std::string& made) {
             testing::internal::CaptureStdout();
             const std::int64_t result =
                 Zor2ExtractRoutageOnlyFromHTTPSBlock((f + "message.https").c_str(), 0, f.c_str(), 1, 0);
             made = testing::internal::GetCapturedStdout();
             return result;
         }},
        {"Zor2ExtractRoutageOnlyFromGrisBlock",
         [&](const std::string&, std::string& made) {
             char* routing = nullptr;
             testing::internal::CaptureStdout();
             const std::int64_t result =
                 Zor2ExtractRoutageOnlyFromGrisBlock((f + "message.grey").c_str(), 0, &routing, 0, 0);
             testing::internal::GetCapturedStdout();
             made = routing != nullptr ? routing : "";
             if (routing != nullptr) Zorv2FreeNativePtrStr(&routing);
             return result;
         }},
        {"Zor2ExtractFromSignature",
         [&](const std::string&, std::string& made) {
             const std::string block = readFile(f + "sign");
             return intoBuffer(made,
                               [&](char* out) { return Zor2ExtractFromSignature(block.c_str(), f.c_str(), out, 0); });
         }},
        {"Zor2Aes, decrypting",
         [&](const std::string&, std::string& made) {
             const std::string text = readFile(f + "aes");
             return intoBuffer(made, [&](char* out) { return Zor2Aes(text.c_str(), kHexKey.c_str(), 1, out, 0); });
         }},
        // Writers of files that draw no random bytes of their own: the file
        // that takes the path's place at the end needs none either.
        {"Zor2AesFile, decrypting",
         [&](const std::string& out, std::string& made) {
             const std::int64_t result =
                 Zor2AesFile((f + "aes").c_str(), (out + "plain").c_str(), kHexKey.c_str(), nullptr, 1, 0);
             made = readFile(out + "plain");
             return result;
         }},
        {"zorvanelv2aesutility, decrypting",
         [&](const std::string& out, std::string& made) {
             const std::int64_t result =
                 zorvanelv2aesutility((f + "plain.zor").c_str(), (out + "plain").c_str(), kCode, 0);
             made = readFile(out + "plain");
             return result;
         }},
        {"zorvanelv2aesutility, encrypting",
         [&](const std::string& out, std::string& made) {
             const std::int64_t result =
                 zorvanelv2aesutility((f + "plain.txt").c_str(), (out + "plain.zor").c_str(), kCode, 1);
             made = readFile(out + "plain.zor");
             return result;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder out("random-reader");
        std::string made;
        EXPECT_EQ(withSource(Source::kFails, 0, [&] { return row.run(out.folder(), made); }), ZorErr::kOk);
        EXPECT_NE(made, "");
    }
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter: the test is skipped
#endif

// Installs a seccomp filter on this process under which every getrandom
// system call fails with EIO, whoever makes it (the C library's getentropy,
// mbed TLS); false when it cannot be installed.
bool failEveryGetrandom() {
    if (kAuditArch == 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr int kNoFilter = 200;      // the filter could not be installed
constexpr int kFilterLetsBy = 201;  // a random draw still succeeded under it

// The cipher tool run with words, in a child whose random source fails.
testsupport::ProgramRun toolWithoutRandomSource(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"ZorV2AESUtility"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const pid_t pid = testsupport::startChild([&] {
        if (!failEveryGetrandom()) return kNoFilter;
        unsigned char probe[16];
        if (::getentropy(probe, sizeof probe) == 0 || errno != EIO) return kFilterLetsBy;
        ::execv(AESUTILITY_PATH, pointers.data());
        return 127;
    });
    if (pid < 0) return {};
    return testsupport::waitForChild(pid);
}

// The cipher tool, as the desktop program runs it to install a key, with no
// random source at all: both directions draw no random bytes, and the file
// each writes takes its path without any.
TEST_F(RandomSource, CipherToolNeedsNoRandomBytes) {
    const std::string f = fixture->folder();
    TempFolder out("random-tool");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string made;
        std::string expected;
    } cases[] = {
        {"decrypting",
         {"-s", f + "plain.zor", "-d", out.file("plain"), "-a", "d", "-k", kCode},
         out.file("plain"),
         readFile(f + "plain.txt")},
        {"encrypting",
         {"-s", f + "plain.txt", "-d", out.file("plain.zor"), "-a", "e", "-k", kCode},
         out.file("plain.zor"),
         readFile(f + "plain.zor")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ProgramRun run = toolWithoutRandomSource(c.words);
        if (run.exitStatus == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
        ASSERT_NE(run.exitStatus, kFilterLetsBy) << "the filter lets random draws through";
        EXPECT_EQ(run.exitStatus, 0) << run.how();
        const std::string made = readFile(c.made);
        // A decrypted file ends in up to 31 blanks.
        EXPECT_EQ(made.substr(0, c.expected.size()), c.expected);
        EXPECT_LT(made.size(), c.expected.size() + 32);
    }
}

}  // namespace
