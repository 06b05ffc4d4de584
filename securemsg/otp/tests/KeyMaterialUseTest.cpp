// One-time key material is handed out once: a write-back of the key files'
// counters that fails (a write, the sync or the close made to fail through a
// file object put in place by the creator) fails the encryption and gives no
// block, and processes that encrypt with the same key files at the same time
// never share a one-time password or a piece of either key stream. The
// offsets are read back out of the blocks with the plain key material that
// the test wrote, not with the library.

#include "otp/TypZorvanelV2.h"

#include "TestSupport.h"
#include "core/LibraryObject.h"
#include "core/TypV2FileRefUnix.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/tests/KeyFileWriter.h"
#include "securemsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using testsupport::deadline;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

constexpr std::uint64_t kStream = 262144, kPasswords = 8192, kMaster = 262144;

// Which operation of which key file fails, and at its how-many-th call.
struct Fault {
    std::string fileSuffix;  // the file whose object fails, by the end of its path
    enum Step { kNone, kWrite, kSync, kClose } step = kNone;
    int nth = 1;
};

class FailingFileRef : public TypV2FileRefUnix {
public:
    explicit FailingFileRef(const Fault& fault) : fault_(fault) {}
    TypV2ErrorCode SetFileName(const char* name) override {
        const std::string path = name != nullptr ? name : "";
        armed_ = path.size() >= fault_.fileSuffix.size() &&
                 path.compare(path.size() - fault_.fileSuffix.size(), fault_.fileSuffix.size(), fault_.fileSuffix) == 0;
        return TypV2FileRefUnix::SetFileName(name);
    }
    // A write that never reaches the file, as when the disk refuses it.
    TypV2ErrorCode Write(const void* data, std::int64_t count) override {
        if (fails(Fault::kWrite)) return ZorErr::kWrite;
        return TypV2FileRefUnix::Write(data, count);
    }
    TypV2ErrorCode SyncDF() override {
        if (fails(Fault::kSync)) return ZorErr::kWrite;
        return TypV2FileRefUnix::SyncDF();
    }
    TypV2ErrorCode CloseDF() override {
        const bool wasOpen = IsOpend() == ZorErr::kOk;
        TypV2ErrorCode result = TypV2FileRefUnix::CloseDF();
        if (wasOpen && fails(Fault::kClose)) return ZorErr::kSystem;
        return result;
    }

private:
    bool fails(Fault::Step step) { return armed_ && fault_.step == step && ++calls_ == fault_.nth; }
    Fault fault_;
    bool armed_ = false;
    int calls_ = 0;
};

// Waits for one byte on a pipe; false when the writer is gone or after the
// plain deadline.
bool waitForByte(int fd) {
    const auto until = std::chrono::steady_clock::now() + deadline();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

class FaultyCreator : public TypV2InstanceCreatorRorozorizaravUnix {
public:
    Fault fault;
    TypV2FileRef* newTypV2FileRef() override { return new FailingFileRef(fault); }
};

struct Block {
    std::string bytes;
    std::uint64_t passwordOffset = 0, userOffset = 0, masterOffset = 0;
};

class KeyMaterialUse : public ::testing::Test {
protected:
    void SetUp() override {
        char out[65];
        ASSERT_EQ(BuildHexPassword("alice pass", out), 0);
        hexPassword = out;
        user = keyfile::writeUserKey(dir.file("alice.224"), hexPassword, kStream, kPasswords);
        master = keyfile::writeMasterKey(dir.file("Master.224"), kMaster);
    }

    TypV2ErrorCode encrypt(TypV2InstanceCreator& creator, const std::string& data, std::string& block) {
        block.clear();
        LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
        TypV2ErrorCode result = cipher->InitCreate(&creator, "alice", dir.folder().c_str(), hexPassword.c_str());
        std::uint8_t* out = nullptr;
        std::int64_t length = 0;
        if (result == ZorErr::kOk)
            result = cipher->Low_crypter3(reinterpret_cast<const std::uint8_t*>(data.data()),
                                          static_cast<std::int64_t>(data.size()), &out, &length, "224");
        if (out != nullptr) block.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
        std::free(out);
        return result;
    }

    // The three offsets of a green block, opened with the plain key material.
    Block open(const std::string& green) const {
        Block b;
        b.bytes = green;
        b.passwordOffset = keyfile::getBig(green, 0, 8);
        const std::string password = user.passwords.substr(b.passwordOffset, 32);
        const std::uint8_t zero[16] = {0};
        const std::string inner = keyfile::cbc(password, zero, green.substr(8, 16), false);
        b.userOffset = keyfile::getBig(inner, 0, 8);
        std::uint64_t masked = keyfile::getBig(inner, 8, 8);
        const std::string u = user.stream.substr(b.userOffset + 16, 8);
        b.masterOffset = masked ^ keyfile::getBig(u, 0, 8);
        return b;
    }

    // Ranges of one key stream never overlap (the streams are long enough
    // for the test not to come round to their start).
    static void expectDisjoint(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, const char* what) {
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i)
            EXPECT_LE(ranges[i - 1].first + ranges[i - 1].second, ranges[i].first)
                << what << " used twice at " << ranges[i].first;
    }
    void expectNoSharedMaterial(const std::vector<Block>& blocks) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> passwords, users, masters;
        for (const Block& b : blocks) {
            passwords.emplace_back(b.passwordOffset, 32);
            users.emplace_back(b.userOffset, b.bytes.size());
            masters.emplace_back(b.masterOffset, b.bytes.size() - 24);
        }
        expectDisjoint(passwords, "one-time password");
        expectDisjoint(users, "user key stream");
        expectDisjoint(masters, "master key stream");
    }

    TempFolder dir;
    std::string hexPassword;
    keyfile::UserKey user;
    keyfile::MasterKey master;
};

}  // namespace

TEST_F(KeyMaterialUse, FailedWriteBackFailsTheEncryption) {
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"master header write", {"Master.224", Fault::kWrite, 1}},
        {"master header sync", {"Master.224", Fault::kSync, 1}},
        {"master close", {"Master.224", Fault::kClose, 1}},
        {"user header write after the password", {"alice.224", Fault::kWrite, 1}},
        {"user header sync after the password", {"alice.224", Fault::kSync, 1}},
        {"user header write after the key stream", {"alice.224", Fault::kWrite, 2}},
        {"user header sync after the key stream", {"alice.224", Fault::kSync, 2}},
        {"user close", {"alice.224", Fault::kClose, 1}},
    };
    TypV2InstanceCreatorRorozorizaravUnix sound;
    std::vector<Block> used;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string block;
        ASSERT_EQ(encrypt(sound, "before " + std::string(c.name), block), 0);
        used.push_back(open(block));

        FaultyCreator faulty;
        faulty.fault = c.fault;
        EXPECT_EQ(encrypt(faulty, "lost", block), ZorErr::kWrite);
        EXPECT_TRUE(block.empty()) << "no block leaves a failed encryption";

        ASSERT_EQ(encrypt(sound, "after " + std::string(c.name), block), 0);
        used.push_back(open(block));
        // The counters on disk cover everything handed out so far.
        const std::string userFile = readFile(user.path), masterFile = readFile(master.path);
        EXPECT_GE(keyfile::getBig(userFile, 112, 8), used.back().userOffset + block.size());
        EXPECT_GE(keyfile::getBig(userFile, 120, 8), used.back().passwordOffset + 32);
        EXPECT_GE(keyfile::getBig(masterFile, 112, 8), used.back().masterOffset + block.size() - 24);
    }
    expectNoSharedMaterial(used);
}

// Several processes encrypt with the same key files at once: every block
// has key material of its own, and no counter update is lost.
TEST_F(KeyMaterialUse, ConcurrentProcessesNeverShareKeyMaterial) {
    constexpr int kProcesses = 4, kEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(testsupport::startChild([&, p] {
            TypV2InstanceCreatorRorozorizaravUnix creator;
            std::ofstream out(dir.file("blocks." + std::to_string(p)), std::ios::binary);
            int status = 0;
            for (int i = 0; i < kEach; ++i) {
                std::string block;
                if (encrypt(creator, keyfile::pattern(100 + 37 * i, p * 100 + i), block) != 0) status = 1;
                const std::uint32_t size = static_cast<std::uint32_t>(block.size());
                out.write(reinterpret_cast<const char*>(&size), sizeof size);
                out.write(block.data(), size);
            }
            out.close();
            return status;
        }));
    }
    // One deadline for them all; every child is waited for (or killed)
    // before the test goes on or fails.
    const auto until = std::chrono::steady_clock::now() + deadline();
    bool allDone = true;
    for (pid_t pid : children) {
        if (pid < 0) {
            ADD_FAILURE() << "no process for an encryption";
            allDone = false;
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const testsupport::ProgramRun run = testsupport::waitForChild(pid, left);
        EXPECT_EQ(run.exitStatus, 0) << "an encryption failed or hung: " << run.how();
        allDone = allDone && run.exitStatus == 0;
    }
    ASSERT_TRUE(allDone);
    std::vector<Block> blocks;
    std::uint64_t userBytes = 0, masterBytes = 0;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string all = readFile(dir.file("blocks." + std::to_string(p)));
        for (std::size_t at = 0; at + 4 <= all.size();) {
            std::uint32_t size = 0;
            std::memcpy(&size, all.data() + at, 4);
            blocks.push_back(open(all.substr(at + 4, size)));
            userBytes += size;
            masterBytes += size - 24;
            at += 4 + size;
        }
    }
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kProcesses * kEach));
    expectNoSharedMaterial(blocks);
    const std::string userFile = readFile(user.path), masterFile = readFile(master.path);
    EXPECT_EQ(keyfile::getBig(userFile, 112, 8), userBytes);
    EXPECT_EQ(keyfile::getBig(userFile, 120, 8), 32u * blocks.size());
    EXPECT_EQ(keyfile::getBig(userFile, 144, 8), blocks.size());
    EXPECT_EQ(keyfile::getBig(masterFile, 112, 8), masterBytes);

    // Each block still decrypts to what its process encrypted.
    TypV2InstanceCreatorRorozorizaravUnix creator;
    LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
    ASSERT_EQ(cipher->InitCreate(&creator, "", dir.folder().c_str(), ""), 0);
    std::uint8_t* plain = nullptr;
    std::int64_t length = 0;
    const std::string& first = blocks.front().bytes;
    ASSERT_EQ(cipher->Low_decrypter(reinterpret_cast<const std::uint8_t*>(first.data()),
                                    static_cast<std::int64_t>(first.size()), "alice.224", hexPassword.c_str(), &plain,
                                    &length),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<std::size_t>(length)), keyfile::pattern(100, 0));
    std::free(plain);
}

// A key name that is a second name for the master key file cannot make an
// encryption wait for its own lock.
TEST_F(KeyMaterialUse, KeyFileThatIsTheMasterFileDoesNotHang) {
    std::remove(user.path.c_str());
    ASSERT_EQ(::symlink("Master.224", user.path.c_str()), 0);
    TypV2InstanceCreatorRorozorizaravUnix creator;
    std::string block;
    EXPECT_LT(encrypt(creator, "x", block), 0);
    EXPECT_TRUE(block.empty());
}

// Decryption writes nothing and takes no lock: it goes on while another
// process holds both key files locked for an encryption.
TEST_F(KeyMaterialUse, DecryptionDoesNotWaitForALockedKeyFile) {
    TypV2InstanceCreatorRorozorizaravUnix creator;
    std::string block;
    ASSERT_EQ(encrypt(creator, "read while locked", block), 0);
    int userFd = ::open(user.path.c_str(), O_RDONLY), masterFd = ::open(master.path.c_str(), O_RDONLY);
    ASSERT_GE(userFd, 0);
    ASSERT_GE(masterFd, 0);
    ASSERT_EQ(::flock(masterFd, LOCK_EX), 0);
    ASSERT_EQ(::flock(userFd, LOCK_EX), 0);
    const testsupport::ProgramRun run = testsupport::runInChild([&](int) {
        LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
        std::uint8_t* plain = nullptr;
        std::int64_t length = 0;
        if (cipher->InitCreate(&creator, "", dir.folder().c_str(), "") != 0) return 2;
        TypV2ErrorCode result = cipher->Low_decrypter(reinterpret_cast<const std::uint8_t*>(block.data()),
                                                      static_cast<std::int64_t>(block.size()), "alice.224",
                                                      hexPassword.c_str(), &plain, &length);
        const bool same = result == 0 && std::string(reinterpret_cast<char*>(plain), length) == "read while locked";
        return same ? 0 : 1;
    });
    EXPECT_EQ(run.exitStatus, 0) << "decryption waited or failed: " << run.how();
    ::close(userFd);
    ::close(masterFd);
}

// A process killed at any moment of its encryptions leaves key files that
// the next encryption can use at once (its locks go with it), and that next
// encryption shares nothing with any block the killed process handed out.
// The kill moments follow the process's own progress: after its nth
// recorded block, at a random point of the next one (a random part of the
// time the last block took; the seed is in the trace).
TEST_F(KeyMaterialUse, KilledEncryptionLeavesUsableKeyFiles) {
    const int afterBlocks[] = {1, 2, 3, 5};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<Block> used;
    for (int n : afterBlocks) {
        SCOPED_TRACE("killed after block " + std::to_string(n));
        const std::string record = dir.file("killed." + std::to_string(n));
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t pid = testsupport::startChild([&] {
            ::close(progress[0]);
            TypV2InstanceCreatorRorozorizaravUnix creator;
            for (int i = 0;; ++i) {
                std::string block;
                if (encrypt(creator, keyfile::pattern(50 + i, i), block) != 0) return 1;
                // One block per file, written whole before it counts as sent.
                const std::string name = record + "." + std::to_string(i);
                std::ofstream(name + ".part", std::ios::binary) << block;
                std::rename((name + ".part").c_str(), name.c_str());
                if (::write(progress[1], "b", 1) != 1) return 1;
            }
        });
        ::close(progress[1]);
        ASSERT_GE(pid, 0);
        auto last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration lastBlock{};
        int recorded = 0;
        while (recorded < n && waitForByte(progress[0])) {
            const auto now = std::chrono::steady_clock::now();
            lastBlock = now - last;
            last = now;
            ++recorded;
        }
        // Not a wait for the process: a random moment of its next block.
        if (recorded == n)
            std::this_thread::sleep_for(lastBlock * std::uniform_real_distribution<double>(0, 1)(random));
        const testsupport::ProgramRun killed = testsupport::waitForChild(pid, std::chrono::milliseconds(0));
        ::close(progress[0]);
        ASSERT_TRUE(killed.timedOut) << "the encrypting process stopped on its own: " << killed.how();
        ASSERT_EQ(recorded, n) << "the encrypting process stopped recording blocks";
        int i = 0;
        for (; fileExists(record + "." + std::to_string(i)); ++i)
            used.push_back(open(readFile(record + "." + std::to_string(i))));
        EXPECT_GE(i, n);

        const testsupport::ProgramRun next = testsupport::runInChild([&](int) {
            TypV2InstanceCreatorRorozorizaravUnix creator;
            std::string block;
            if (encrypt(creator, "after the kill", block) != 0) return 1;
            std::ofstream(record + ".next", std::ios::binary) << block;
            return 0;
        });
        ASSERT_EQ(next.exitStatus, 0) << "the next encryption failed or waited: " << next.how();
        used.push_back(open(readFile(record + ".next")));
    }
    expectNoSharedMaterial(used);
}
