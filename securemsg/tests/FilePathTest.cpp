// The files the plain functions write and read at the caller's paths: what is
// at an output path (a link, a FIFO, a folder, a full disk, a process killed
// at any moment) never loses data nor spends key material for nothing; what
// is at an input path is a regular file or is refused at once; and no key
// file descriptor outlives an exec in a child that a host thread starts.

#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/TypV2InstanceCreator.h"
#include "keys/TypKeyUtils.h"
#include "keys/tests/KeyFileWriter.h"
#include "tests/MessageTestKeys.h"
#include "securemsg.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using testsupport::entryCount;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;
using namespace messagetest;

namespace {

using namespace std::chrono_literals;

constexpr const char kCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";
constexpr const char kHexKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr std::size_t kPayload = 300 * 1024;  // a multiple of 32, far above the full-disk limit
constexpr rlim_t kDiskLimit = 128 * 1024;     // above every key file, below every output

// Printable filler without zero bytes: a text as much as a key file.
std::string letters(std::size_t count, unsigned seed) {
    std::string out(count, 'a');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('A' + (x >> 16) % 26);
    }
    return out;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename()] = readFile(entry.path());
    return files;
}

// The HTTPS routing reader's code; the report it prints is dropped.
std::int64_t readHttpsRouting(const std::string& block, const std::string& keyFolder) {
    testing::internal::CaptureStdout();
    const std::int64_t result = Zor2ExtractRoutageOnlyFromHTTPSBlock(block.c_str(), 0, keyFolder.c_str(), 0, 0);
    testing::internal::GetCapturedStdout();
    return result;
}

// body run in a child process after prepare, with the plain deadline (which
// only catches a hang): a child still running then is killed.
testsupport::ChildResult inChild(const std::function<std::int64_t()>& body, const std::function<void()>& prepare = {}) {
    return testsupport::resultInChild([&] {
        if (prepare) prepare();
        return body();
    });
}

// Bytes a process has written so far (write calls of every kind).
std::uint64_t writtenBytes(pid_t pid) { return testsupport::ioBytes(pid, "wchar"); }

// Bytes this process has read so far (read calls of every kind).
std::uint64_t readBytes() { return testsupport::ioBytes(::getpid(), "rchar"); }

class FilePaths : public ::testing::Test {
protected:
    // The signer's RSA key (PEM under its pass phrase) and certificate.
    static void SetUpTestSuite() {
        signerKeys = new TempFolder("signer");
        const std::string name = std::string(kSigner) + ".z." + yearCode(true);
        const std::string script =
            "cd '" + signerKeys->folder() + "' && openssl genrsa -traditional -des3 -passout pass:'s_m pass' -out " +
            name + ".key 1024 && openssl req -new -x509 -key " + name +
            ".key -passin pass:'s_m pass' -subj /CN=sam -days 2 -out " + name + ".pem >/dev/null 2>&1";
        ready = std::system(script.c_str()) == 0;
    }
    static void TearDownTestSuite() { delete signerKeys; }

    void SetUp() override {
        ASSERT_TRUE(ready) << "openssl could not make the signer's key";
        fillKeyFolder(keys.folder());
        writeFile(data.file("plain.txt"), plain);
        writeFile(data.file("text.txt"), "Bonjour Bob");
        writeFile(data.file("large.bin"), plain);
    }

    std::string signerKeyName(const char* extension) const {
        return std::string(kSigner) + ".z." + yearCode(true) + extension;
    }
    std::string userKeyName() const { return std::string(kKeyName) + "." + yearCode(false); }
    std::string masterKeyName() const { return "Master." + yearCode(false); }

    void fillKeyFolder(const std::string& folder) const {
        for (const char* extension : {".key", ".pem"})
            writeFile(folder + signerKeyName(extension), readFile(signerKeys->file(signerKeyName(extension))));
        keyfile::writeUserKey(folder + userKeyName(), hexPassword, 65536, 8192);
        keyfile::writeMasterKey(folder + masterKeyName(), 65536);
    }

    // A key folder like the suite's whose file `name` is a FIFO.
    std::string keyFolderWithFifo(const std::string& name) {
        fifoFolders.push_back(std::make_unique<TempFolder>("fifo-keys"));
        const std::string folder = fifoFolders.back()->folder();
        fillKeyFolder(folder);
        std::filesystem::remove(folder + name);
        EXPECT_EQ(::mkfifo((folder + name).c_str(), 0600), 0);
        return folder;
    }

    std::int64_t buildGrey(const std::string& keyFolder, const char* textPath, const char* list,
                           const std::string& out) const {
        std::string pass = kSignerPass;
        char id[1032] = {0};
        return Zor2Crypterfilegris(textPath, list, kKeyName, kSigner, hexPassword.c_str(), pass.data(),
                                   keyFolder.c_str(), "bob@x.fr", nullptr, nullptr, nullptr, "Objet",
                                   "2026-03-05 10:00:00", nullptr, out.c_str(), id, 0);
    }
    std::int64_t buildHttps(const std::string& keyFolder, const char* textPath, const char* list,
                            const std::string& out) const {
        std::string pass = kSignerPass;
        char id[1032] = {0};
        return Zor2Crypterfile(textPath, list, kKeyName, kSigner, hexPassword.c_str(), pass.data(), keyFolder.c_str(),
                               "bob@x.fr", nullptr, nullptr, nullptr, "Objet", "2026-03-05 10:00:00", nullptr,
                               out.c_str(), id, 0);
    }

    // A plain function that writes a file at the caller's path, and the
    // check that the file at a path is a complete output of it.
    struct Writer {
        const char* name;
        std::function<std::int64_t(const std::string& out)> write;
        std::function<bool(const std::string& out)> whole;
    };

    std::vector<Writer> writers() {
        const std::string plainPath = data.file("plain.txt");
        const std::string textPath = data.file("text.txt");
        const std::string large = data.file("large.bin");
        const std::string check = data.file("check");
        const std::string keyFolder = keys.folder();
        return {
            {"Zor2AesFile",
             [=](const std::string& out) {
                 return Zor2AesFile(plainPath.c_str(), out.c_str(), kHexKey, nullptr, 0, 0);
             },
             [=, this](const std::string& out) {
                 std::filesystem::remove(check);
                 return Zor2AesFile(out.c_str(), check.c_str(), kHexKey, nullptr, 1, 0) == 0 &&
                        readFile(check) == plain;
             }},
            {"zorvanelv2aesutility",
             [=](const std::string& out) { return zorvanelv2aesutility(plainPath.c_str(), out.c_str(), kCode, 1); },
             [=, this](const std::string& out) {
                 std::filesystem::remove(check);
                 return zorvanelv2aesutility(out.c_str(), check.c_str(), kCode, 0) == 0 && readFile(check) == plain;
             }},
            {"Zor2Crypterfilegris",
             [=, this](const std::string& out) { return buildGrey(keyFolder, textPath.c_str(), large.c_str(), out); },
             [=, this](const std::string& out) {
                 TypV2BlockCell* red = nullptr;
                 const std::int64_t opened =
                     Zor2DecrypterfileGris(out.c_str(), keyFolder.c_str(), hexPassword.c_str(), &red);
                 BlockTree owner(red);
                 if (opened != 0 || red == nullptr) return false;
                 TypV2BlockCell* attachment = red->FindSubBlock("PJ");
                 return attachment != nullptr &&
                        std::string(reinterpret_cast<const char*>(attachment->GetDataForkPtr()),
                                    attachment->GetDataForkLen()) == plain;
             }},
            {"Zor2Crypterfile",
             [=, this](const std::string& out) { return buildHttps(keyFolder, textPath.c_str(), large.c_str(), out); },
             [=](const std::string& out) { return readHttpsRouting(out, keyFolder) == 0; }},
        };
    }

    // A writer run in a child on what is at out (which stays the one entry
    // of its folder): refused at once with -9, no key material spent.
    void expectRefusedAtOnce(const Writer& writer, const std::string& out, const std::function<void()>& prepare = {}) {
        const auto before = snapshot(keys.folder());
        const std::string folder = std::filesystem::path(out).parent_path();
        const testsupport::ChildResult end = inChild([&] { return writer.write(out); }, prepare);
        ASSERT_TRUE(end.value) << end.how();
        EXPECT_EQ(*end.value, ZorErr::kOpen);
        EXPECT_TRUE(snapshot(keys.folder()) == before) << "key material was spent";
        EXPECT_EQ(entryCount(folder), 1u);
    }

    static inline TempFolder* signerKeys = nullptr;
    static inline bool ready = false;
    TempFolder keys{"keys"};
    TempFolder data{"data"};
    TempFolder outputs{"outputs"};
    std::vector<std::unique_ptr<TempFolder>> fifoFolders;
    std::string hexPassword = hexPasswordOf(kKeyPass);
    std::string plain = letters(kPayload, 7);
};

// What is at the output path before the call: only a regular file (or a
// link, which is replaced) is written; anything else is refused before any
// work is done, and no key material is spent on it.
TEST_F(FilePaths, OutputPathThatHoldsNoRegularFile) {
    const std::string out = outputs.file("out");
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        // A link: replaced by a private regular file, its target untouched.
        TempFolder elsewhere("target");
        const std::string target = elsewhere.file("theirs");
        writeFile(target, "their bytes");
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        std::filesystem::remove(out);
        std::filesystem::create_symlink(target, out);
        ASSERT_EQ(writer.write(out), 0);
        EXPECT_TRUE(readFile(target) == "their bytes") << "the link's target was written";
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        ASSERT_EQ(::lstat(out.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(writer.whole(out));

        // A new file is its owner's only, whatever the umask.
        std::filesystem::remove(out);
        const mode_t mask = ::umask(022);
        EXPECT_EQ(writer.write(out), 0);
        ::umask(mask);
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(writer.whole(out));

        // A FIFO and a folder: refused at once, nothing spent.
        std::filesystem::remove(out);
        struct Refused {
            const char* name;
            std::function<void()> make;
            std::function<bool()> stillThere;
        } refused[] = {
            {"FIFO", [&] { ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); }, [&] { return std::filesystem::is_fifo(out); }},
            {"folder", [&] { std::filesystem::create_directory(out); },
             [&] { return std::filesystem::is_directory(out) && std::filesystem::is_empty(out); }},
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.name);
            r.make();
            expectRefusedAtOnce(writer, out);
            EXPECT_TRUE(r.stillThere());
            std::filesystem::remove(out);
        }
    }
}

// A device at the output path (a node of the test's own, with the numbers
// of /dev/null): refused at once, nothing spent, the node left as it is.
TEST_F(FilePaths, OutputPathThatHoldsADevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string out = outputs.file("null");
    ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        expectRefusedAtOnce(writer, out);
        struct stat info {};
        ASSERT_EQ(::lstat(out.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(info.st_rdev, makedev(1, 3));
    }
}

// Run as another user in a forked child, every writer meets entries of a
// sticky folder (mode 1777, as /tmp): an entry that the caller owns neither
// it nor the folder of would make the rename at the end fail, so the call is
// refused at once (-9), before any key material is spent, and the entry
// stays. What the caller may replace is replaced, by a file of its own only.
// Root acts as every file's owner (CAP_FOWNER) and replaces a third user's
// entry in another user's sticky folder; root without that capability is
// held to the rule as any other caller.
TEST_F(FilePaths, StickyFolderEntryOfAnotherUserIsRefusedBeforeAnyWork) {
    if (::geteuid() != 0) GTEST_SKIP() << "the writers run as another user beside a third one's entries: needs root";
    constexpr uid_t kCaller = 65534, kOther = 65533;
    const auto asCaller = [] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kCaller, kCaller, kCaller) != 0 ||
            ::setresuid(kCaller, kCaller, kCaller) != 0)
            ::_exit(1);
    };
    const auto withoutEveryOwner = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(1);
        for (auto& set : caps) {
            set.effective &= ~CAP_TO_MASK(CAP_FOWNER);
            set.permitted &= ~CAP_TO_MASK(CAP_FOWNER);
            set.inheritable &= ~CAP_TO_MASK(CAP_FOWNER);
        }
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(1);
    };
    enum class Caller { kUser, kRoot, kRootWithoutFowner };
    const auto prepareFor = [&](Caller caller) -> std::function<void()> {
        switch (caller) {
            case Caller::kUser: return asCaller;
            case Caller::kRootWithoutFowner: return withoutEveryOwner;
            case Caller::kRoot: break;
        }
        return {};
    };
    // The caller's key folder; inputs it can read.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(keys.folder()))
        ASSERT_EQ(::chown(entry.path().c_str(), kCaller, kCaller), 0);
    ASSERT_EQ(::chown(keys.folder().c_str(), kCaller, kCaller), 0);
    for (const std::string& folder : {data.folder(), outputs.folder()}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::directory_iterator(data.folder()))
        ASSERT_EQ(::chmod(entry.path().c_str(), 0644), 0);
    const std::string sticky = outputs.file("sticky");
    const std::string callers = outputs.file("callers");
    for (const std::string& folder : {sticky, callers}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    ASSERT_EQ(::chown(callers.c_str(), kCaller, kCaller), 0);
    const std::string target = outputs.file("target");
    writeFile(target, "their bytes");
    ASSERT_EQ(::chown(target.c_str(), kOther, kOther), 0);

    const auto fileOf = [](uid_t owner, mode_t mode) {
        return [=](const std::string& path) {
            writeFile(path, "their bytes");
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
    };
    struct Row {
        const char* name;
        std::string folder;
        std::function<void(const std::string& path)> make;
        bool replaced;
        Caller caller = Caller::kUser;
    } rows[] = {
        {"another user's file open to all", sticky, fileOf(kOther, 0666), false},
        {"root's file open to all", sticky, fileOf(0, 0666), false},
        {"another user's link", sticky,
         [&](const std::string& path) {
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
             ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0);
         },
         false},
        {"the caller's own file", sticky, fileOf(kCaller, 0600), true},
        {"a new name", sticky, [](const std::string&) {}, true},
        {"another user's file in the caller's sticky folder", callers, fileOf(kOther, 0666), true},
        {"another user's file, root the caller", sticky, fileOf(kOther, 0666), true, Caller::kRoot},
        // The folder is the caller's (65534), the entry a third user's.
        {"a third user's file in another user's sticky folder, root the caller", callers, fileOf(kOther, 0666), true,
         Caller::kRoot},
        {"a third user's file in another user's sticky folder, root without CAP_FOWNER", callers, fileOf(kOther, 0666),
         false, Caller::kRootWithoutFowner},
    };
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string out = row.folder + "/out";
            row.make(out);
            struct stat before {};
            const bool existed = ::lstat(out.c_str(), &before) == 0;
            if (!row.replaced) {
                expectRefusedAtOnce(writer, out, prepareFor(row.caller));
                struct stat after {};
                ASSERT_EQ(::lstat(out.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(readFile(out), "their bytes");
            } else {
                const testsupport::ChildResult end = inChild([&] { return writer.write(out); }, prepareFor(row.caller));
                ASSERT_TRUE(end.value) << end.how();
                EXPECT_EQ(*end.value, 0);
                struct stat after {};
                ASSERT_EQ(::lstat(out.c_str(), &after), 0);
                EXPECT_TRUE(S_ISREG(after.st_mode));
                EXPECT_TRUE(!existed || after.st_ino != before.st_ino);
                EXPECT_EQ(after.st_uid, row.caller == Caller::kUser ? kCaller : 0u);
                EXPECT_EQ(after.st_mode & 07777, 0600u) << "the output is the caller's alone";
                EXPECT_TRUE(writer.whole(out));
                EXPECT_EQ(entryCount(row.folder), 1u);
            }
            EXPECT_EQ(readFile(target), "their bytes");
            std::filesystem::remove(out);
        }
    }
}

// A disk that fills up while the output is written: the call fails, the
// file that was at the path keeps its bytes and nothing is left beside it.
TEST_F(FilePaths, FullDiskKeepsTheExistingOutput) {
    const std::string out = outputs.file("out");
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        writeFile(out, "the previous output");
        const testsupport::ChildResult end = inChild([&] { return writer.write(out); },
                                                     [] {
                                                         ::signal(SIGXFSZ, SIG_IGN);
                                                         const rlimit limit{kDiskLimit, kDiskLimit};
                                                         ::setrlimit(RLIMIT_FSIZE, &limit);
                                                     });
        ASSERT_TRUE(end.value) << end.how();
        EXPECT_EQ(*end.value, ZorErr::kWrite);
        const std::string now = readFile(out);
        EXPECT_TRUE(now == "the previous output") << now.size() << " bytes at the path";
        EXPECT_EQ(entryCount(outputs.folder()), 1u);
    }
}

// A process killed at any moment of the write leaves the previous output or
// the complete new one at the path, never a part. The moments are drawn from
// the bytes a complete run writes, and the kill comes once the writer has
// written that many.
TEST_F(FilePaths, KilledWriterLeavesTheOldOrTheWholeOutput) {
    const std::string out = outputs.file("out");
    std::mt19937 draw(std::random_device{}());
    constexpr int kKills = 8;
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        // The bytes one complete run writes.
        const testsupport::ChildResult measured = inChild([&]() -> std::int64_t {
            const std::uint64_t before = writtenBytes(::getpid());
            if (writer.write(out) != 0) return -1;
            return static_cast<std::int64_t>(writtenBytes(::getpid()) - before);
        });
        ASSERT_TRUE(measured.value && *measured.value > 0) << measured.how();
        std::uniform_int_distribution<std::uint64_t> moment(0, static_cast<std::uint64_t>(*measured.value));

        for (int kill = 0; kill < kKills; ++kill) {
            writeFile(out, "the previous output");
            const std::uint64_t at = moment(draw);
            SCOPED_TRACE("killed after " + std::to_string(at) + " bytes written");
            int started[2];
            ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
            const pid_t pid = testsupport::startChild([&] {
                const std::uint64_t base = writtenBytes(::getpid());
                (void)!::write(started[1], &base, sizeof base);
                writer.write(out);
                return 0;
            });
            ::close(started[1]);
            ASSERT_GE(pid, 0);
            std::uint64_t base = 0;
            const bool told = ::read(started[0], &base, sizeof base) == static_cast<ssize_t>(sizeof base);
            ::close(started[0]);
            // The moment comes or the write ends first; a write that stalls
            // before it meets the deadline.
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            const auto giveUp = std::chrono::steady_clock::now() + testsupport::deadline();
            bool stalled = false;
            while (told && pidfd >= 0 && writtenBytes(pid) < base + sizeof base + at) {
                pollfd ended{pidfd, POLLIN, 0};
                if (::poll(&ended, 1, 0) == 1) break;
                stalled = std::chrono::steady_clock::now() >= giveUp;
                if (stalled) break;
            }
            if (pidfd >= 0) ::close(pidfd);
            testsupport::waitForChild(pid, 0ms);  // killed, unless it has ended
            ASSERT_TRUE(told && pidfd >= 0);
            ASSERT_FALSE(stalled) << "the write stalled before the moment";
            const std::string now = readFile(out);
            EXPECT_TRUE(now == "the previous output" || writer.whole(out)) << now.size() << " bytes at the path";
        }
    }
}

// Every path a plain function reads, with a FIFO there: refused at once with
// the function's code for a file that cannot be opened, never a wait for a
// writer.
TEST_F(FilePaths, FifoAtAnInputPathIsRefusedAtOnce) {
    const std::string fifo = data.file("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = outputs.file("out");
    const std::string text = data.file("text.txt");
    const std::string listForm = "<PJZor2V2><NP>" + base64(fifo) + "</NP><NA>" + base64("a.bin") + "</NA></PJZor2V2>";
    const std::string userKeyFifo = keyFolderWithFifo(userKeyName());
    const std::string masterFifo = keyFolderWithFifo(masterKeyName());
    const std::string signerKeyFifo = keyFolderWithFifo(signerKeyName(".key"));
    const std::string certificateFifo = keyFolderWithFifo(signerKeyName(".pem"));
    // A block made with the suite's keys, for the readers.
    const std::string https = data.file("message.https");
    ASSERT_EQ(buildHttps(keys.folder(), text.c_str(), nullptr, https), 0);
    std::string aesPub(8192, '\0');
    ASSERT_EQ(Zor2AesPub("secret", signerKeyName(".pem").c_str(), keys.folder().c_str(), aesPub.data(), 0), 0);

    struct Row {
        const char* name;
        std::function<std::int64_t()> call;
        TypV2ErrorCode expected;
    } rows[] = {
        {"Zor2AesFile's input", [&] { return Zor2AesFile(fifo.c_str(), out.c_str(), kHexKey, nullptr, 0, 0); },
         ZorErr::kOpen},
        {"zorvanelv2aesutility's source", [&] { return zorvanelv2aesutility(fifo.c_str(), out.c_str(), kCode, 0); },
         ZorErr::kOpen},
        {"message text", [&] { return buildGrey(keys.folder(), fifo.c_str(), nullptr, out); }, ZorErr::kOpen},
        {"attachment in a list of paths", [&] { return buildHttps(keys.folder(), text.c_str(), fifo.c_str(), out); },
         ZorErr::kOpen},
        {"attachment in a list of elements",
         [&] { return buildGrey(keys.folder(), text.c_str(), listForm.c_str(), out); }, ZorErr::kOpen},
        {"user key file", [&] { return buildGrey(userKeyFifo, text.c_str(), nullptr, out); }, ZorErr::kOpen},
        {"master key file", [&] { return buildGrey(masterFifo, text.c_str(), nullptr, out); }, ZorErr::kNotFound},
        {"signer's private key", [&] { return buildHttps(signerKeyFifo, text.c_str(), nullptr, out); },
         ZorErr::kNoSignKey},
        {"signer's certificate", [&] { return readHttpsRouting(https, certificateFifo); }, ZorErr::kSignerCertificate},
        {"HTTPS block file", [&] { return readHttpsRouting(fifo, keys.folder()); }, ZorErr::kOpen},
        {"grey block file for its routing",
         [&] {
             testing::internal::CaptureStdout();
             const std::int64_t r = Zor2ExtractRoutageOnlyFromGrisBlock(fifo.c_str(), 0, nullptr, 0, 0);
             testing::internal::GetCapturedStdout();
             return r;
         },
         ZorErr::kOpen},
        {"grey block file to decrypt",
         [&] {
             TypV2BlockCell* red = nullptr;
             const std::int64_t r =
                 Zor2DecrypterfileGris(fifo.c_str(), keys.folder().c_str(), hexPassword.c_str(), &red);
             BlockTree owner(red);
             return r;
         },
         ZorErr::kOpen},
        {"key file report",
         [&] {
             char report[2048];
             return Zorv2KeyInfos(fifo.c_str(), report, 1);
         },
         ZorErr::kOpen},
        {"certificate of an AESPUB text",
         [&] {
             std::string sealed(8192, '\0');
             return Zor2AesPub("secret", signerKeyName(".pem").c_str(), certificateFifo.c_str(), sealed.data(), 0);
         },
         ZorErr::kCertificate},
        {"private key of an AESPUB text",
         [&] {
             std::string opened(5001, '\0');
             return Zor2DeAesPriv(aesPub.c_str(), "s_m pass", signerKeyFifo.c_str(), opened.data(), 0);
         },
         ZorErr::kPrivateKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::ChildResult end = inChild(row.call);
        EXPECT_TRUE(end.value) << end.how();
        if (end.value) {
            EXPECT_EQ(*end.value, row.expected);
        }
        EXPECT_FALSE(testsupport::fileExists(out));
    }
    // The same functions with regular files in those places work: the rows
    // fail for the FIFO alone.
    std::string opened(5001, '\0');
    EXPECT_EQ(Zor2DeAesPriv(aesPub.c_str(), "s_m pass", keys.folder().c_str(), opened.data(), 0), 0);
    EXPECT_STREQ(opened.c_str(), "secret");
    EXPECT_EQ(buildHttps(keys.folder(), text.c_str(), data.file("plain.txt").c_str(), out), 0);
}

// A regular file that reports 2 GiB (sparse), at every path a reader takes
// whole: refused with the reader's code for a file over 10^9 bytes before a
// byte of it is read, and no output made.
TEST_F(FilePaths, FileReportingMoreThanTheLimitIsRefusedUnread) {
    const std::string huge = data.file("huge");
    writeFile(huge, "");
    std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);
    const std::string out = outputs.file("out");
    const std::string text = data.file("text.txt");
    ASSERT_GT(readBytes(), 0u) << "/proc/self/io cannot be read here";
    struct Row {
        const char* name;
        std::function<std::int64_t()> call;
        TypV2ErrorCode expected;
    } rows[] = {
        {"HTTPS block file", [&] { return readHttpsRouting(huge, keys.folder()); }, ZorErr::kBlockTooLarge},
        {"grey block file for its routing",
         [&] {
             testing::internal::CaptureStdout();
             const std::int64_t r = Zor2ExtractRoutageOnlyFromGrisBlock(huge.c_str(), 0, nullptr, 0, 0);
             testing::internal::GetCapturedStdout();
             return r;
         },
         ZorErr::kBlockTooLarge},
        {"grey block file to decrypt",
         [&] {
             TypV2BlockCell* red = nullptr;
             const std::int64_t r =
                 Zor2DecrypterfileGris(huge.c_str(), keys.folder().c_str(), hexPassword.c_str(), &red);
             BlockTree owner(red);
             return r;
         },
         ZorErr::kBlockTooLarge},
        {"Zor2AesFile's input", [&] { return Zor2AesFile(huge.c_str(), out.c_str(), kHexKey, nullptr, 1, 0); },
         ZorErr::kMemory},
        {"message text", [&] { return buildGrey(keys.folder(), huge.c_str(), nullptr, out); }, ZorErr::kDataTooLong},
        {"attachment", [&] { return buildHttps(keys.folder(), text.c_str(), huge.c_str(), out); },
         ZorErr::kAttachmentTooLarge},
    };
    const auto keysBefore = snapshot(keys.folder());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t before = readBytes();
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_LT(readBytes() - before, std::uint64_t{64} << 20) << "the file was read";
        EXPECT_FALSE(testsupport::fileExists(out));
    }
    EXPECT_TRUE(snapshot(keys.folder()) == keysBefore) << "key material was spent";
}

// Files of the kernel report a size that is not what they hold: 0 under
// /proc whatever they hold, a whole page under /sys. A message text or an
// attachment read from one holds the file's bytes, judged against a read of
// the file's own.
TEST_F(FilePaths, KernelFileIsReadForWhatItHolds) {
    const auto readWhole = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto same = [&](const std::string& path) {
        return [=](const std::string& bytes) { return bytes == readWhole(path); };
    };
    // /proc/self/status changes while it is read (memory figures); its lines
    // and their names stay, and so does this process's id.
    const auto sameStatus = [&](const std::string& bytes) {
        const auto names = [](const std::string& text) {
            std::vector<std::string> found;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) found.push_back(line.substr(0, line.find(':')));
            return found;
        };
        const std::string now = readWhole("/proc/self/status");
        const std::string pid = "\nPid:\t" + std::to_string(::getpid()) + "\n";
        return names(bytes) == names(now) && bytes.find(pid) != std::string::npos;
    };
    struct Row {
        std::string path;
        std::function<bool(const std::string& bytes)> judge;
    };
    std::vector<Row> rows = {{"/proc/version", same("/proc/version")}, {"/proc/self/status", sameStatus}};
    // A file of /sys that reports more than it holds, where there is one.
    const std::string sysfs = "/sys/devices/system/cpu/online";
    struct stat info {};
    if (::stat(sysfs.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) > readWhole(sysfs).size())
        rows.push_back({sysfs, same(sysfs)});
    else
        std::cout << "[   NOTE   ] no " << sysfs << " reporting more than it holds: that row is left out\n";

    const std::string out = outputs.file("out");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        struct stat reported {};
        ASSERT_EQ(::stat(row.path.c_str(), &reported), 0);
        ASSERT_FALSE(row.judge(std::string(static_cast<std::size_t>(reported.st_size), '\0')))
            << "the file holds what it reports";
        ASSERT_EQ(buildGrey(keys.folder(), row.path.c_str(), row.path.c_str(), out), 0);
        TypV2BlockCell* raw = nullptr;
        ASSERT_EQ(Zor2DecrypterfileGris(out.c_str(), keys.folder().c_str(), hexPassword.c_str(), &raw), 0);
        BlockTree red(raw);
        TypV2BlockCell* text = red->FindSubBlock("TEXT");
        ASSERT_NE(text, nullptr) << "the message went without its text";
        char* textBytes = nullptr;
        ASSERT_EQ(text->GetTextFromData(&textBytes), 0);
        const std::string textRead = textBytes != nullptr ? textBytes : "";
        std::free(textBytes);
        EXPECT_TRUE(row.judge(textRead)) << textRead.size() << " bytes of text";
        TypV2BlockCell* attachment = red->FindSubBlock("PJ");
        ASSERT_NE(attachment, nullptr) << "the message went without its attachment";
        const std::string attached(reinterpret_cast<const char*>(attachment->GetDataForkPtr()),
                                   attachment->GetDataForkLen());
        EXPECT_TRUE(row.judge(attached)) << attached.size() << " bytes attached";
        std::filesystem::remove(out);
    }
}

// The key-file descriptors that one host thread holds during an encryption
// while another thread starts a program: the program never gets them, so it
// can neither read the key files nor hold their locks.
TEST_F(FilePaths, ChildOfAHostThreadHoldsNoKeyFile) {
    const std::string keyFolder = keys.folder();
    // The descriptors of a process that name a file of the key folder.
    auto keyDescriptors = [&](const std::string& pid) {
        std::set<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
            std::error_code unreadable;
            const std::string target = std::filesystem::read_symlink(entry.path(), unreadable);
            if (!unreadable && target.rfind(keyFolder, 0) == 0)
                found.insert(entry.path().filename().string() + " " + target);
        }
        return found;
    };
    auto encrypt = [&] {
        std::string pass = kSignerPass;
        unsigned char* https = nullptr;
        std::int64_t length = 0;
        char id[1032] = {0};
        const std::int64_t result =
            Zor2CrypterMem("Salut", "", kKeyName, kSigner, kKeyPass, pass.data(), keyFolder.c_str(), "bob@x.fr", "", "",
                           "", "Objet", "2026-03-05 10:00:00", &https, &length, id, 0);
        std::free(https);
        return result;
    };

    ASSERT_EQ(encrypt(), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> failed{0};
    std::promise<void> hostEnd;
    std::future<void> hostEnded = hostEnd.get_future();
    std::thread host([&] {
        while (!stop && failed == 0) failed = encrypt();
        hostEnd.set_value();
    });
    pid_t child = -1;
    bool inheritedSeen = false;
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::deadline(120s);
    while (child < 0 && !inheritedSeen && failed == 0 && std::chrono::steady_clock::now() < giveUp) {
        const auto before = keyDescriptors("self");
        if (before.empty()) continue;
        char sleepWord[] = "sleep", forever[] = "3600";
        char* argv[] = {sleepWord, forever, nullptr};
        pid_t started = -1;
        if (posix_spawn(&started, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "sleep does not start";
            break;
        }
        // posix_spawn returns once the program runs. A key file that was
        // open before and after the start was open during it.
        const auto after = keyDescriptors("self");
        bool heldThroughout = false;
        for (const std::string& d : before) heldThroughout = heldThroughout || after.count(d) != 0;
        const auto inherited = keyDescriptors(std::to_string(started));
        if (!inherited.empty()) {
            // It may hold a key file's lock, which the host waits for: it
            // goes at once.
            ADD_FAILURE() << "the program got " << *inherited.begin();
            inheritedSeen = true;
        }
        if (heldThroughout && !inheritedSeen) {
            child = started;
        } else {
            ::kill(started, SIGKILL);
            ::waitpid(started, nullptr, 0);
        }
    }
    stop = true;
    // A program that holds a lock would keep the host's encryption waiting
    // for ever: it is killed before the join.
    const bool hostDone = hostEnded.wait_for(testsupport::deadline()) == std::future_status::ready;
    if (!hostDone && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = -1;
    }
    host.join();
    ASSERT_TRUE(hostDone) << "an encryption waited for the program";
    ASSERT_FALSE(inheritedSeen);
    EXPECT_EQ(failed, 0);
    ASSERT_GT(child, 0) << "no encryption was seen holding a key file";
    // The next encryption does not wait for the program to end.
    auto next = std::async(std::launch::async, encrypt);
    const bool done = next.wait_for(testsupport::deadline()) == std::future_status::ready;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(done) << "the encryption waited for the child";
    EXPECT_EQ(next.get(), 0);
}

}  // namespace
