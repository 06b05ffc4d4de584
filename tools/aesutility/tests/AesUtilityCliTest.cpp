// ZorV2AESUtility as the desktop program runs it: a child process, its exit
// status, its standard output and standard error.

#include "TestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mbedtls/aes.h>
#include <mbedtls/sha1.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

using namespace testsupport;

namespace {

const char kCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";
const char kWrongCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-R";  // same key: the 33rd character is not used
const char kOtherCode[] = "XB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";

const std::string kHelloEncrypted = fromHex(
    "29822f882af5e08543658a5003c4a5d653db9ce92b21f0325f1ca6d013346d2e"
    "2b0831a2cc5f65927bae4d8e8d68579ca8c2aa9e8a0886daa59eb95633dcdfbd");

const char kBannerOutput[] =
    "\nZorV2AESUtility version: 2.02 - 2020-04-29\n"
    "Outil de surchiffrement de clefs Zorvanel V2\n\n"
    "usage : ZorV2AESUtility -s sourcefile -d destfile -k aescodeinstall -a [e(encrypt aes)|d(ecrypt aes)] "
    "[-c(+camellia)] [-b blocksize (0=same as source, default=1024)] [-v]\n";

class AesUtilityCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A tool built with AddressSanitizer gets no memory, rather than
        // ending, when an allocation is too large, as any other build does.
        const char* options = std::getenv("ASAN_OPTIONS");
        ::setenv(
            "ASAN_OPTIONS",
            ((options != nullptr ? std::string(options) + ":" : std::string()) + "allocator_may_return_null=1").c_str(),
            1);
        writeFile(file("hello"), "hello\n");
        writeFile(file("hello.aes"), kHelloEncrypted);
    }
    std::string file(const std::string& name) const { return folder.file(name); }

    // Runs the tool, named ZorV2AESUtility as the desktop program names it,
    // with the given words (no shell).
    ProgramRun run(const std::vector<std::string>& words) const {
        std::vector<std::string> argv = {"ZorV2AESUtility"};
        argv.insert(argv.end(), words.begin(), words.end());
        ProgramRun result = runProgramAs(AESUTILITY_PATH, argv);
        // AddressSanitizer's note on an allocation it refused is not the tool's.
        static const std::regex refusedAllocation("==[0-9]+==WARNING: AddressSanitizer failed to allocate [^\n]*\n");
        result.err = std::regex_replace(result.err, refusedAllocation, "");
        return result;
    }

    TempFolder folder{"aesutility-test"};
    const std::string dir = folder.folder();
};

TEST_F(AesUtilityCli, BannerWithoutWords) {
    ProgramRun r = run({});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kBannerOutput);
    EXPECT_EQ(r.err, "");
}

TEST_F(AesUtilityCli, KnownAnswer) {
    ProgramRun r = run({"-s", file("hello"), "-d", file("enc"), "-a", "e", "-k", kCode});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(file("enc")), kHelloEncrypted);
    for (const char* chunk : {"1024", "0", "32"}) {
        SCOPED_TRACE(chunk);
        std::filesystem::remove(file("plain"));
        r = run({"-s" + file("hello.aes"), "-d", file("plain"), "-adecrypt", "-b", chunk, "-k", kCode});
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(readFile(file("plain")), "hello\n" + std::string(26, ' '));
    }
}

TEST_F(AesUtilityCli, CamelliaRoundTripAsTheDesktopProgramRunsIt) {
    writeFile(file("key.224"), std::string(100, 'K'));
    ASSERT_EQ(run({"-vc", "-s", file("key.224"), "-d", file("key.aes"), "-a", "e", "-k", kCode}).exitStatus, 0);
    EXPECT_NE(readFile(file("key.aes")).substr(0, 64), kHelloEncrypted.substr(0, 64));
    EXPECT_EQ(run({"-s", file("key.aes"), "-d", file("out"), "-a", "d", "-k", kCode}).exitStatus, 158);  // no -c
    EXPECT_FALSE(fileExists(file("out")));
    ProgramRun r = run({"-s", file("key.aes"), "-d", file("out"), "-a", "d", "-c", "-k", kCode});
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_EQ(readFile(file("out")), std::string(100, 'K') + std::string(28, ' '));
}

struct StatusCase {
    const char* name;
    std::vector<std::string> words;  // "@" stands for the test folder
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class AesUtilityStatus : public AesUtilityCli, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AesUtilityStatus, ExitStatusAndMessages) {
    const StatusCase& c = GetParam();
    std::vector<std::string> words;
    for (const std::string& w : c.words) words.push_back(w.starts_with("@") ? file(w.substr(1)) : w);
    ProgramRun r = run(words);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fileExists(file("out")));
}

const std::string kTenDashes = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op5---";

// clang-format off
const StatusCase kStatusCases[] = {
    {"stray_word", {"stray"}, 157, "\nstray\nkey len err\n", ""},
    {"unknown_option", {"-x"}, 157, "\nWrong choice\nkey len err\n", "\nZorV2AESUtility: illegal option -- x"},
    {"value_beginning_with_dash", {"-s", "-d", "out"}, 157, "\nWrong choice\n\nout\nkey len err\n",
     "\nZorV2AESUtility: illegal option -- s"},
    {"code_missing_at_end", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-k"}, 157, "key len err\n", ""},
    {"code_of_40_characters", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-k", std::string(kCode).substr(1)}, 157,
     "key len err\n", ""},
    // The length is counted in bytes: 41 characters, one of them of two bytes.
    {"code_of_41_characters_one_of_two_bytes",
     {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-k", "\xC3\x89" + std::string(kCode).substr(1)}, 157,
     "key len err\n", ""},
    {"bad_action", {"-s", "@hello.aes", "-d", "@out", "-a", "x", "-k", kCode}, 254, "invalid -a arg\n", ""},
    {"no_action", {"-s", "@hello.aes", "-d", "@out", "-k", kCode}, 254, "invalid -a arg\n", ""},
    {"ten_dashes", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-k", kTenDashes}, 224, "", ""},
    {"wrong_code", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-k", kOtherCode}, 158, "", ""},
    {"wrong_layer_flag", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-c", "-k", kCode}, 158, "", ""},
    {"missing_source", {"-s", "@none", "-d", "@out", "-a", "d", "-k", kCode}, 247, "", ""},
    {"source_not_whole_blocks", {"-s", "@hello", "-d", "@out", "-a", "d", "-k", kCode}, 156, "", ""},
    {"chunk_size_100", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-b", "100", "-k", kCode}, 136,
     "invalid -b arg (0 or a positive multiple of 32)\n", ""},
    {"chunk_size_16", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-b16", "-k", kCode}, 136,
     "invalid -b arg (0 or a positive multiple of 32)\n", ""},
    {"destination_folder_missing", {"-s", "@hello.aes", "-d", "@no/such/out", "-a", "d", "-k", kCode}, 247, "", ""},
    // A chunk whose buffers cannot be had, or whose size cannot even be
    // counted, is memory exhausted (-96).
    {"chunk_size_of_4_EiB", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-b", "4611686018427387904", "-k", kCode},
     160, "", ""},
    {"chunk_size_at_the_top", {"-s", "@hello.aes", "-d", "@out", "-a", "d", "-b", "9223372036854775776", "-k", kCode},
     160, "", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, AesUtilityStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// "-k -" reads the code from the first line of the standard input, with the
// same rules and statuses as the code given on the command line.
struct InputCodeCase {
    const char* name;
    std::string input;  // the standard input, as it is
    std::string code;   // the same code given as "-k CODE"
    int status;
};

void PrintTo(const InputCodeCase& c, std::ostream* os) { *os << c.name; }

class AesUtilityCodeFromInput : public AesUtilityCli, public ::testing::WithParamInterface<InputCodeCase> {
protected:
    // The tool with the words and `input` as its standard input (given
    // through a file by the shell: the code never reaches a command line).
    ProgramRun runWithInput(const std::vector<std::string>& words, const std::string& input) const {
        writeFile(file("input"), input);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$INPUT\"", AESUTILITY_PATH};
        argv.insert(argv.end(), words.begin(), words.end());
        ::setenv("INPUT", file("input").c_str(), 1);
        ProgramRun r = runProgram(argv);
        ::unsetenv("INPUT");
        return r;
    }
};

TEST_P(AesUtilityCodeFromInput, SameStatusAndOutputAsTheCodeOnTheCommandLine) {
    const InputCodeCase& c = GetParam();
    const std::vector<std::string> words = {"-s", file("hello.aes"), "-d", file("out"), "-a", "d"};
    std::vector<std::string> byArgument = words;
    byArgument.insert(byArgument.end(), {"-k", c.code});
    const ProgramRun expected = run(byArgument);
    EXPECT_EQ(expected.exitStatus, c.status);
    const std::string expectedFile = readFile(file("out"));
    std::filesystem::remove(file("out"));

    std::vector<std::string> byInput = words;
    byInput.insert(byInput.end(), {"-k", "-"});
    const ProgramRun r = runWithInput(byInput, c.input);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(readFile(file("out")), expectedFile);
    if (c.status == 0) {
        EXPECT_EQ(readFile(file("out")), "hello\n" + std::string(26, ' '));
    }
}

// clang-format off
const InputCodeCase kInputCodeCases[] = {
    {"good_code", std::string(kCode) + "\n", kCode, 0},
    {"good_code_without_line_end", kCode, kCode, 0},
    {"only_the_first_line_counts", std::string(kCode) + "\n" + kOtherCode + "\n", kCode, 0},
    {"wrong_code", std::string(kOtherCode) + "\n", kOtherCode, 158},
    {"short_code", std::string(kCode).substr(1) + "\n", std::string(kCode).substr(1), 157},
    {"long_code", std::string(kCode) + "X\n", std::string(kCode) + "X", 157},
    {"very_long_line", std::string(5000, 'A') + "\n", std::string(5000, 'A'), 157},
    {"empty_line", "\n", "", 157},
    {"closed_input", "", "", 157},
    {"fewer_than_32_significant_characters", kTenDashes + "\n", kTenDashes, 224},
    // A line written with CR LF: one CR before the line end is no part of the
    // code, any other CR is.
    {"code_ending_cr_lf", std::string(kCode) + "\r\n", kCode, 0},
    {"code_ending_cr_at_the_end_of_the_input", std::string(kCode) + "\r", kCode, 0},
    {"short_code_ending_cr_lf", std::string(kCode).substr(1) + "\r\n", std::string(kCode).substr(1), 157},
    {"empty_line_cr_lf", "\r\n", "", 157},
    {"only_one_cr_is_dropped", std::string(kCode) + "\r\r\n", std::string(kCode) + "\r", 157},
    {"cr_before_the_code_stays", "\r" + std::string(kCode).substr(1) + "\r\n",
     "\r" + std::string(kCode).substr(1), 158},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, AesUtilityCodeFromInput, ::testing::ValuesIn(kInputCodeCases),
                         [](const ::testing::TestParamInfo<InputCodeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AesUtilityCli, ChunkSizeThatIsNoNumberKeepsTheDefault) {
    ProgramRun r = run({"-v", "-s", file("hello.aes"), "-d", file("plain"), "-a", "d", "-b", "x12", "-k", kCode});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("shunksize = 1024\n"), std::string::npos);
    // While encrypting the chunk size plays no part, whatever its value.
    EXPECT_EQ(run({"-s", file("hello"), "-d", file("enc"), "-a", "e", "-b", "100", "-k", kCode}).exitStatus, 0);
    EXPECT_EQ(readFile(file("enc")), kHelloEncrypted);
}

TEST_F(AesUtilityCli, VerboseTracesNeverShowTheCode) {
    ProgramRun r = run({"-v", "-c", "-s", file("hello.aes"), "-d", file("out"), "-a", "d", "-k", kCode});
    EXPECT_EQ(r.exitStatus, 158);
    EXPECT_EQ(r.out, "Input Args:\nsource = " + file("hello.aes") + "\ndestination = " + file("out") +
                         "\nlenhexkey=64\naes + cammelia\nshunksize = 1024\nERR: 4294967198l\nerr = -98\n");
    r = run({"-v", "-s", file("hello.aes"), "-d", file("out"), "-a", "d", "-k", kCode});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("OK\nerr = 0\n"), std::string::npos);
    EXPECT_EQ(r.out.find("AB12"), std::string::npos);
    EXPECT_EQ(r.out.find("41423132"), std::string::npos);  // start of the hex key
    r = run({"-v", "-k", "short"});
    EXPECT_EQ(r.out,
              "Input Args:\nsource = \ndestination = \nkey len err\nlenhexkey=10\nshunksize = 1024\nerr = -99\n");
}

// A key name that is a symbolic link, wherever it points and whatever the
// mode of its target, is replaced by the key itself, readable by its owner
// only; the target is never written.
TEST_F(AesUtilityCli, DestinationLinkIsReplacedNeverWrittenThrough) {
    std::filesystem::create_directory(file("keys"));
    for (mode_t targetMode : {0644, 0666, 0600}) {
        SCOPED_TRACE(targetMode);
        writeFile(file("victim"), "theirs");
        ASSERT_EQ(::chmod(file("victim").c_str(), targetMode), 0);
        std::filesystem::remove(file("keys/alice.125"));
        std::filesystem::create_symlink("../victim", file("keys/alice.125"));
        EXPECT_EQ(run({"-s", file("hello.aes"), "-d", file("keys/alice.125"), "-a", "d", "-k", kCode}).exitStatus, 0);
        EXPECT_EQ(readFile(file("victim")), "theirs");
        struct stat info {};
        ASSERT_EQ(::stat(file("victim").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, targetMode);
        ASSERT_EQ(::lstat(file("keys/alice.125").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(file("keys/alice.125")), "hello\n" + std::string(26, ' '));
    }
}

TEST_F(AesUtilityCli, DestinationThatIsNoRegularFileIsRefused) {
    std::filesystem::create_directory(file("keys"));
    std::filesystem::create_directory(file("keys/folder.125"));
    ASSERT_EQ(::mkfifo(file("keys/fifo.125").c_str(), 0600), 0);
    for (const char* name : {"keys/folder.125", "keys/fifo.125"}) {
        SCOPED_TRACE(name);
        for (const char* action : {"d", "e"}) {
            const ProgramRun r = run({"-s", file("hello.aes"), "-d", file(name), "-a", action, "-k", kCode});
            EXPECT_EQ(r.exitStatus, 247);
            EXPECT_EQ(r.out, "invalid -d arg (not a regular file)\n");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(file("keys/folder.125")));
    EXPECT_TRUE(std::filesystem::is_fifo(file("keys/fifo.125")));
    EXPECT_EQ(entryCount(file("keys")), 2u);
}

// Run as another user, the tool meets entries of a sticky folder (mode 1777,
// as /tmp) that it owns neither them nor the folder of: refused at once,
// with the line of an unusable destination, and the entry stays. A new name
// there is written.
TEST_F(AesUtilityCli, StickyFolderEntryOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the tool runs as another user beside a third one's entries: needs root";
    const std::string setpriv = "/usr/bin/setpriv";
    if (!fileExists(setpriv)) GTEST_SKIP() << "no " << setpriv << " to run the tool as another user";
    constexpr uid_t kCaller = 65534, kOther = 65533;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    for (const char* name : {"hello", "hello.aes"}) ASSERT_EQ(::chmod(file(name).c_str(), 0644), 0);
    const std::string sticky = file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    writeFile(file("target"), "theirs");
    const std::string out = sticky + "/alice.125";
    struct Row {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"another user's file open to all",
         [&] {
             writeFile(out, "theirs");
             ASSERT_EQ(::chown(out.c_str(), kOther, kOther), 0);
             ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
         }},
        {"another user's link",
         [&] {
             ASSERT_EQ(::symlink(file("target").c_str(), out.c_str()), 0);
             ASSERT_EQ(::lchown(out.c_str(), kOther, kOther), 0);
         }},
    };
    const auto asCaller = [&](const std::string& source, const char* action) {
        return runProgram({setpriv, "--reuid=" + std::to_string(kCaller), "--regid=" + std::to_string(kCaller),
                           "--clear-groups", AESUTILITY_PATH, "-s", source, "-d", out, "-a", action, "-k", kCode});
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        struct stat before {};
        ASSERT_EQ(::lstat(out.c_str(), &before), 0);
        for (const char* action : {"d", "e"}) {
            SCOPED_TRACE(action);
            const ProgramRun r = asCaller(file(*action == 'd' ? "hello.aes" : "hello"), action);
            EXPECT_EQ(r.exitStatus, 247);
            EXPECT_EQ(r.out, "invalid -d arg (not a regular file)\n");
            struct stat after {};
            ASSERT_EQ(::lstat(out.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(readFile(out), "theirs");
            EXPECT_EQ(entryCount(sticky), 1u);
        }
        std::filesystem::remove(out);
    }
    const ProgramRun r = asCaller(file("hello.aes"), "d");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(readFile(out), "hello\n" + std::string(26, ' '));
}

// Every name the file system allows for the destination works, its longest
// ones included: nothing of the name goes into the file written meanwhile.
// The tool runs in the key folder and is given the bare name (a path holds
// at most 256 characters).
TEST_F(AesUtilityCli, LongestDestinationNamesWork) {
    std::filesystem::create_directory(file("keys"));
    struct InFolder {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~InFolder() { std::filesystem::current_path(previous); }
    } inKeys(file("keys"));
    for (std::size_t length : {247u, 248u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'k');
        ProgramRun r = run({"-s", file("hello.aes"), "-d", name, "-a", "d", "-k", kCode});
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(readFile(name), "hello\n" + std::string(26, ' '));
        r = run({"-s", file("hello"), "-d", name, "-a", "e", "-k", kCode});
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(readFile(name), kHelloEncrypted);
        std::filesystem::remove(name);
        EXPECT_EQ(entryCount(file("keys")), 0u);
    }
}

// The source is read whole: a FIFO (which would wait for a writer), a device
// or a folder there is refused before anything is read.
TEST_F(AesUtilityCli, SourceThatIsNoRegularFileIsRefused) {
    std::filesystem::create_directory(file("folder"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(file("fifo"), file("link-to-fifo"));
    for (const std::string& source : {file("fifo"), file("link-to-fifo"), std::string("/dev/zero"), file("folder")}) {
        SCOPED_TRACE(source);
        for (const char* action : {"d", "e"}) {
            std::vector<std::string> argv = {
                "ZorV2AESUtility", "-s", source, "-d", file("out"), "-a", action, "-k", kCode};
            const ProgramRun r = runProgramAs(AESUTILITY_PATH, argv, deadline());
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitStatus, 247);
            EXPECT_EQ(r.out, "invalid -s arg (not a regular file)\n");
            EXPECT_FALSE(fileExists(file("out")));
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(file("fifo")));
}

// Files of the kernel report a size that is not what they hold (0 under
// /proc, a page under /sys): the tool never takes one for a shorter key, in
// either direction. It refuses it and writes nothing.
TEST_F(AesUtilityCli, SourceThatHoldsOtherThanItsSizeIsRefused) {
    struct Case {
        std::string source;
        const char* action;
        int status;
    };
    std::vector<Case> cases = {{"/proc/version", "e", 248}, {"/proc/version", "d", 158}};
    const std::string sysfs = "/sys/devices/system/cpu/online";
    struct stat info {};
    if (::stat(sysfs.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) > readFile(sysfs).size()) {
        cases.push_back({sysfs, "e", 248});
        cases.push_back({sysfs, "d", 248});
    } else {
        std::cout << "[   NOTE   ] no " << sysfs << " reporting more than it holds: those rows are left out\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -a " + c.action);
        ASSERT_FALSE(readFile(c.source).empty());
        const ProgramRun r = run({"-s", c.source, "-d", file("out"), "-a", c.action, "-k", kCode});
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_FALSE(fileExists(file("out")));
        std::filesystem::remove(file("out"));
    }
}

// Bytes a running program has read and written so far (its counts in
// /proc); -1 once it has ended.
long long bytesMoved(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return -1;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    long long total = 0, value = 0;
    for (std::string name; io >> name >> value;)
        if (name == "rchar:" || name == "wchar:") total += value;
    return total;
}

// A decryption killed at any moment leaves the destination as it was (or
// complete) and nothing else: what is being written has no name. The kill
// moments follow the tool's own progress: once it has read and written a
// random part of the source and the destination (the seed is in the trace),
// the first right at its start.
TEST_F(AesUtilityCli, KilledDecryptionLeavesNothingBehind) {
    std::string plain(24u << 20, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 2654435761u >> 13);
    writeFile(file("big"), plain);
    ASSERT_EQ(run({"-s", file("big"), "-d", file("big.aes"), "-a", "e", "-k", kCode}).exitStatus, 0);
    std::filesystem::create_directory(file("keys"));
    writeFile(file("keys/big"), "previous");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 8; ++round) {
        const double part = round == 0 ? 0.0 : std::uniform_real_distribution<double>(0, 1)(random);
        SCOPED_TRACE("killed after this part of the work: " + std::to_string(part));
        std::vector<std::string> storage = {
            "ZorV2AESUtility", "-s", file("big.aes"), "-d", file("keys/big"), "-a", "d", "-b", "0", "-k", kCode};
        std::vector<char*> argv;
        for (std::string& w : storage) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, AESUTILITY_PATH, nullptr, nullptr, argv.data(), environ), 0);
        const auto work = static_cast<long long>(part * 2.0 * static_cast<double>(plain.size()));
        EXPECT_TRUE(waitUntil([&] {
            const long long moved = bytesMoved(pid);
            return moved < 0 || moved >= work;
        }));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(file("keys"))) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"big"});
        const std::string now = readFile(file("keys/big"));
        EXPECT_TRUE(now == "previous" || now == plain) << "destination of " << now.size() << " bytes";
    }
}

// A re-installation with a wrong code must not destroy the working key.
TEST_F(AesUtilityCli, ExistingDestinationSurvivesAFailedRun) {
    writeFile(file("installed"), "working key");
    EXPECT_EQ(run({"-s", file("hello.aes"), "-d", file("installed"), "-a", "d", "-k", kOtherCode}).exitStatus, 158);
    EXPECT_EQ(readFile(file("installed")), "working key");
    EXPECT_EQ(run({"-s", file("hello"), "-d", file("installed"), "-a", "d", "-k", kCode}).exitStatus, 156);
    EXPECT_EQ(readFile(file("installed")), "working key");
    EXPECT_EQ(entryCount(dir), 3u);  // hello, hello.aes, installed: no temporary file left
    // Same file as source and destination: a wrong code leaves it whole,
    // the right one decrypts it in place.
    EXPECT_EQ(run({"-s", file("hello.aes"), "-d", file("hello.aes"), "-a", "d", "-k", kOtherCode}).exitStatus, 158);
    EXPECT_EQ(readFile(file("hello.aes")), kHelloEncrypted);
    EXPECT_EQ(run({"-s", file("hello.aes"), "-d", file("hello.aes"), "-a", "d", "-k", kWrongCode}).exitStatus, 0);
    EXPECT_EQ(readFile(file("hello.aes")), "hello\n" + std::string(26, ' '));
}

// Files several times the size of the tool's file buffers, against the
// format computed here in one piece: the plain text padded with blanks to 32
// bytes, its SHA-1 and 12 zero bytes, AES-256-CBC from a zero IV under the
// code's first 32 characters other than "-".
TEST_F(AesUtilityCli, LargeFilesMatchTheFormatComputedInOnePiece) {
    std::string plain(200003, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 9);
    writeFile(file("large"), plain);
    std::string padded = plain + std::string((32 - plain.size() % 32) % 32, ' ');
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(padded.data()), padded.size(), digest);
    std::string whole = padded + std::string(reinterpret_cast<char*>(digest), 20) + std::string(12, '\0');
    std::string expected(whole.size(), '\0');
    const unsigned char key[] = "AB12cd34EF56gh78IJ90kl12MN34op56";
    unsigned char iv[16] = {0};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key, 256);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, whole.size(), iv,
                          reinterpret_cast<const unsigned char*>(whole.data()),
                          reinterpret_cast<unsigned char*>(expected.data()));
    mbedtls_aes_free(&aes);

    ASSERT_EQ(run({"-s", file("large"), "-d", file("large.aes"), "-a", "e", "-k", kCode}).exitStatus, 0);
    EXPECT_TRUE(readFile(file("large.aes")) == expected);
    for (const char* chunk : {"1024", "1048576", "0"}) {
        SCOPED_TRACE(chunk);
        std::filesystem::remove(file("back"));
        const ProgramRun r = run({"-s", file("large.aes"), "-d", file("back"), "-a", "d", "-b", chunk, "-k", kCode});
        ASSERT_EQ(r.exitStatus, 0);
        EXPECT_TRUE(readFile(file("back")) == padded);
    }
}

}  // namespace
