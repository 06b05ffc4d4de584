// File objects and the factory.

#include "TestSupport.h"

#include "TypV2ErrorCode.h"
#include "core/LibraryObject.h"
#include "core/TypV2FileRefUnix.h"
#include "factory/TypV2InstanceCreatorUnix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using testsupport::entryCount;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

class FileRef : public ::testing::Test {
protected:
    void SetUp() override { file.InitCreate(); }
    void TearDown() override { file.Kill(); }
    TempFolder dir;
    TypV2FileRefUnix file;
};

TEST_F(FileRef, PathLengthLimit) {
    EXPECT_EQ(file.SetFileName(std::string(256, 'a').c_str()), 0);
    EXPECT_EQ(file.SetFileName(std::string(257, 'a').c_str()), ZorErr::kBadPath);
    EXPECT_EQ(file.SetFileName(nullptr), ZorErr::kBadPath);
}

TEST_F(FileRef, OpenModesAndDataOperations) {
    writeFile(dir.file("f"), "0123456789");
    ASSERT_EQ(file.SetFileName(dir.file("f").c_str()), 0);
    EXPECT_EQ(file.IsOpend(), ZorErr::kNotOpen);
    char buffer[16] = {0};
    EXPECT_EQ(file.Read(buffer, 1), ZorErr::kNotOpen);
    EXPECT_EQ(file.OpenDF(7), ZorErr::kSystem);
    EXPECT_EQ(file.OpenDF(2), ZorErr::kSystem) << "no mode creates or empties a file in place";
    EXPECT_EQ(readFile(dir.file("f")), "0123456789");
    ASSERT_EQ(file.OpenDF(TypV2FileRef::kRead), 0);
    EXPECT_EQ(file.OpenDF(TypV2FileRef::kReadWrite), 0);  // already open: stays in its first mode
    std::int64_t length = 0;
    EXPECT_EQ(file.GetLength(&length), 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(file.SetFilePos(4), 0);
    EXPECT_EQ(file.Read(buffer, 6), 0);
    EXPECT_STREQ(buffer, "456789");
    EXPECT_EQ(file.Read(buffer, 1), ZorErr::kRead);
    EXPECT_EQ(file.Write("x", 1), ZorErr::kWrite);  // opened for reading
    EXPECT_EQ(file.CloseDF(), 0);
    EXPECT_EQ(readFile(dir.file("f")), "0123456789");
    EXPECT_EQ(file.CloseDF(), 0);

    file.SetFileName(dir.file("missing").c_str());
    EXPECT_EQ(file.OpenDF(TypV2FileRef::kRead), ZorErr::kOpen);
    EXPECT_EQ(file.Exists(), ZorErr::kNotFound);
    EXPECT_EQ(file.Delete(), 0);
}

TEST_F(FileRef, WholeFileRead) {
    writeFile(dir.file("empty"), "");
    file.SetFileName(dir.file("empty").c_str());
    std::uint8_t* data = nullptr;
    std::int64_t length = 5;
    EXPECT_EQ(file.GetDF(&data, &length), ZorErr::kNotOpen);
    EXPECT_EQ(file.GetDF(nullptr, nullptr), ZorErr::kNullLength);
    EXPECT_EQ(file.GetDF(nullptr, &length), ZorErr::kNullBuffer);
    ASSERT_EQ(file.OpenDF(TypV2FileRef::kRead), 0);
    ASSERT_EQ(file.GetDF(&data, &length), 0);
    EXPECT_EQ(length, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0);
    std::free(data);
}

// A whole-file read takes what the file holds, not the size it reports, and
// reads no more than one byte past a caller's limit: a length above the
// limit says that the file is longer, and the rest is never read. A regular
// file that reports more than the limit is refused before it is read.
TEST_F(FileRef, WholeFileReadTakesWhatIsThere) {
    const auto readWhole = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    writeFile(dir.file("ten"), "0123456789");
    // Sparse: 64 MiB of zeros, far more than a small limit takes.
    writeFile(dir.file("sparse"), "");
    std::filesystem::resize_file(dir.file("sparse"), 64u << 20);
    struct Case {
        const char* name;
        std::string path;
        std::int64_t limit;  // -1: the plain form
        TypV2ErrorCode code;
        std::string expected;
    };
    const std::string version = readWhole("/proc/version");
    std::vector<Case> cases = {
        {"whole", dir.file("ten"), -1, 0, "0123456789"},
        {"limit at the length", dir.file("ten"), 10, 0, "0123456789"},
        {"limit one below", dir.file("ten"), 9, ZorErr::kFileTooLarge, ""},
        {"limit 0", dir.file("ten"), 0, ZorErr::kFileTooLarge, ""},
        {"large sparse file, small limit", dir.file("sparse"), 1000, ZorErr::kFileTooLarge, ""},
        // A kernel file that reports 0 bytes: read for what it holds, up to
        // one byte past the limit.
        {"/proc/version", "/proc/version", -1, 0, version},
        {"/proc/version, limit far below", "/proc/version", 3, 0, version.substr(0, 4)},
    };
    // One far longer than the first buffer, where it can be read.
    const std::string symbols = readWhole("/proc/kallsyms");
    if (symbols.size() > 256 * 1024)
        cases.push_back({"/proc/kallsyms", "/proc/kallsyms", -1, 0, symbols});
    else
        std::cout << "[   NOTE   ] /proc/kallsyms cannot be read here: the long kernel file is left out\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file.SetFileName(c.path.c_str()), 0);
        ASSERT_EQ(file.OpenDF(TypV2FileRef::kRead), 0);
        std::uint8_t* data = nullptr;
        std::int64_t length = 0;
        ASSERT_EQ(c.limit < 0 ? file.GetDF(&data, &length) : file.GetDF(&data, &length, c.limit), c.code);
        if (c.code != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0);
            EXPECT_EQ(file.CloseDF(), 0);
            continue;
        }
        ASSERT_FALSE(c.expected.empty());
        ASSERT_NE(data, nullptr);
        const std::string read(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        EXPECT_EQ(data[length], 0) << "a zero byte behind the bytes";
        std::free(data);
        EXPECT_EQ(read.size(), c.expected.size());
        EXPECT_TRUE(read == c.expected);
        EXPECT_EQ(file.CloseDF(), 0);
    }
}

// Bytes this process has read so far (read calls of every kind).
std::uint64_t bytesRead() { return testsupport::ioBytes(::getpid(), "rchar"); }

// A regular file that reports 2 GiB (sparse, made with ftruncate) is refused
// by both forms of the whole-file read before a byte of it is read: the
// plain form with -96 as for any file over its 10^9 bytes, the form with a
// limit with -93; no buffer is handed out.
TEST_F(FileRef, WholeFileReadRefusesAReportedSizeOverTheLimitUnread) {
    const std::string path = dir.file("two-gib");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
    ::close(fd);
    ASSERT_GT(bytesRead(), 0u) << "/proc/self/io cannot be read here";
    struct Case {
        const char* name;
        std::int64_t limit;  // -1: the plain form
        TypV2ErrorCode code;
    } cases[] = {
        {"plain form", -1, ZorErr::kMemory},
        {"limit of the readers", TypV2FileRef::kMaxWholeFile, ZorErr::kFileTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file.SetFileName(path.c_str()), 0);
        ASSERT_EQ(file.OpenDF(TypV2FileRef::kRead), 0);
        std::uint8_t* data = nullptr;
        std::int64_t length = 7;
        const std::uint64_t before = bytesRead();
        EXPECT_EQ(c.limit < 0 ? file.GetDF(&data, &length) : file.GetDF(&data, &length, c.limit), c.code);
        EXPECT_LT(bytesRead() - before, 1u << 20) << "the file was read";
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0);
        std::free(data);
        EXPECT_EQ(file.CloseDF(), 0);
    }
}

TEST_F(FileRef, NamesAndExtensions) {
    struct Case {
        const char* path;
        const char* extension;
        const char* name;
    } cases[] = {
        {"/tmp/a.b/c", "b/c", "c"},
        {"/tmp/abc", "", "abc"},
        {"a/b/", "", "b/"},
        {"plain.key", "key", "plain.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        file.SetFileName(c.path);
        char out[300];
        file.GetFilenameExtension(out);
        EXPECT_STREQ(out, c.extension);
        file.GetFileNameWithoutPath(out);
        EXPECT_STREQ(out, c.name);
    }
}

TEST_F(FileRef, ReplaceIsAllOrNothing) {
    writeFile(dir.file("dest"), "old");
    file.SetFileName(dir.file("dest").c_str());
    ASSERT_EQ(file.OpenReplaceDF(), 0);
    ASSERT_EQ(file.Write("new content", 11), 0);
    EXPECT_EQ(readFile(dir.file("dest")), "old");
    EXPECT_EQ(entryCount(dir.folder()), 1u) << "what is being written has no name yet";
    ASSERT_EQ(file.DiscardDF(), 0);
    EXPECT_EQ(readFile(dir.file("dest")), "old");
    EXPECT_EQ(entryCount(dir.folder()), 1u);

    ASSERT_EQ(file.OpenReplaceDF(), 0);
    ASSERT_EQ(file.Write("new", 3), 0);
    ASSERT_EQ(file.CommitDF(), 0);
    EXPECT_EQ(readFile(dir.file("dest")), "new");
    EXPECT_EQ(entryCount(dir.folder()), 1u);

    // Killing an object in the middle drops what it wrote.
    ASSERT_EQ(file.OpenReplaceDF(), 0);
    ASSERT_EQ(file.Write("lost", 4), 0);
    file.Kill();
    EXPECT_EQ(readFile(dir.file("dest")), "new");
    EXPECT_EQ(entryCount(dir.folder()), 1u);
}

// Writers in several processes and threads at once, all replacing one path:
// each call gets a name of its own for its file (no random bytes), every
// call succeeds, and what is left is one whole output and nothing beside it.
TEST_F(FileRef, ManyWritersAtOnceEachFindAFreshName) {
    constexpr int kProcesses = 4, kThreads = 4, kRounds = 25;
    const std::string dest = dir.file("dest");
    const auto contentOf = [](int process, int thread) {
        return std::string(4096 + 64 * (process * kThreads + thread),
                           static_cast<char>('a' + process * kThreads + thread));
    };
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        children.push_back(testsupport::startChild([&, process] {
            std::atomic<int> failed{0};
            std::vector<std::thread> threads;
            for (int thread = 0; thread < kThreads; ++thread) {
                threads.emplace_back([&, thread] {
                    const std::string content = contentOf(process, thread);
                    for (int round = 0; round < kRounds; ++round) {
                        TypV2FileRefUnix writer;
                        writer.InitCreate();
                        std::int64_t result = writer.SetFileName(dest.c_str());
                        if (result == 0) result = writer.OpenReplaceDF();
                        if (result == 0)
                            result = writer.Write(content.data(), static_cast<std::int64_t>(content.size()));
                        if (result == 0) result = writer.CommitDF();
                        writer.Kill();
                        if (result != 0) ++failed;
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            return failed.load() == 0 ? 0 : 1;
        }));
    }
    for (pid_t child : children) {
        ASSERT_GT(child, 0);
        const testsupport::ProgramRun end = testsupport::waitForChild(child);
        EXPECT_EQ(end.exitStatus, 0) << "a write failed: " << end.how();
    }
    const std::string left = readFile(dest);
    bool whole = false;
    for (int process = 0; process < kProcesses; ++process)
        for (int thread = 0; thread < kThreads; ++thread) whole = whole || left == contentOf(process, thread);
    EXPECT_TRUE(whole) << left.size() << " bytes at the path";
    EXPECT_EQ(entryCount(dir.folder()), 1u);
}

// A link at the path is replaced by the new file itself: its target, wherever
// it lies and whatever its mode, is never written.
TEST_F(FileRef, ReplaceNeverWritesThroughASymbolicLink) {
    TempFolder outside;
    struct Case {
        const char* name;
        mode_t targetMode;
    } cases[] = {{"target readable by all", 0644}, {"target writable by all", 0666}, {"private target", 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = outside.file(c.name);
        writeFile(target, "theirs");
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
        std::filesystem::remove(dir.file("key"));
        std::filesystem::create_symlink(target, dir.file("key"));
        file.SetFileName(dir.file("key").c_str());
        ASSERT_EQ(file.OpenReplaceDF(), 0);
        ASSERT_EQ(file.Write("secret", 6), 0);
        ASSERT_EQ(file.CommitDF(), 0);
        EXPECT_EQ(readFile(target), "theirs");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.targetMode);
        ASSERT_EQ(::lstat(dir.file("key").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(dir.file("key")), "secret");
    }
    // A new file is private too; a replaced regular file keeps its mode.
    file.SetFileName(dir.file("new").c_str());
    ASSERT_EQ(file.OpenReplaceDF(), 0);
    ASSERT_EQ(file.CommitDF(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(dir.file("new").c_str(), 0640), 0);
    ASSERT_EQ(file.OpenReplaceDF(), 0);
    ASSERT_EQ(file.CommitDF(), 0);
    ASSERT_EQ(::stat(dir.file("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(FileRef, ReplaceRefusesWhatIsNoRegularFile) {
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        SCOPED_TRACE(name);
        file.SetFileName(dir.file(name).c_str());
        EXPECT_EQ(file.OpenReplaceDF(), ZorErr::kOpen);
        EXPECT_EQ(file.IsOpend(), ZorErr::kNotOpen);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
    EXPECT_EQ(entryCount(dir.folder()), 2u);
}

// The descriptors of this process whose file lies in folder.
std::vector<int> descriptorsIn(const std::string& folder) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.rfind(folder, 0) == 0) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
}

// Only a regular file (or a link to one) is opened: a FIFO, a device or a
// folder is refused at once in both modes, and is no existing file.
TEST_F(FileRef, OpenTakesOnlyARegularFile) {
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    writeFile(dir.file("regular"), "bytes");
    std::filesystem::create_symlink(dir.file("regular"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("fifo"), dir.file("link-to-fifo"));
    struct Case {
        std::string path;
        TypV2ErrorCode opened;
    } cases[] = {
        {dir.file("folder"), ZorErr::kOpen},
        {dir.file("fifo"), ZorErr::kOpen},
        {dir.file("link-to-fifo"), ZorErr::kOpen},
        {dir.file("regular"), 0},
        {dir.file("link"), 0},
    };
    for (const Case& c : cases) {
        for (std::int16_t mode : {TypV2FileRef::kReadWrite, TypV2FileRef::kRead}) {
            SCOPED_TRACE(c.path + " in mode " + std::to_string(mode));
            ASSERT_EQ(file.SetFileName(c.path.c_str()), 0);
            EXPECT_EQ(file.Exists(), c.opened == 0 ? 0 : ZorErr::kNotFound);
            ASSERT_EQ(file.OpenDF(mode), c.opened);
            if (c.opened != 0) continue;
            char buffer[6] = {0};
            EXPECT_EQ(file.Read(buffer, 5), 0);
            EXPECT_STREQ(buffer, "bytes");
            EXPECT_EQ(file.CloseDF(), 0);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
}

// A device (a node of the test's own, with the numbers of /dev/null, and a
// link to it) is refused at once in both modes, and is no existing file.
TEST_F(FileRef, OpenRefusesADevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    std::filesystem::create_symlink(dir.file("null"), dir.file("link-to-null"));
    for (const char* name : {"null", "link-to-null"}) {
        for (std::int16_t mode : {TypV2FileRef::kReadWrite, TypV2FileRef::kRead}) {
            SCOPED_TRACE(std::string(name) + " in mode " + std::to_string(mode));
            ASSERT_EQ(file.SetFileName(dir.file(name).c_str()), 0);
            EXPECT_EQ(file.Exists(), ZorErr::kNotFound);
            EXPECT_EQ(file.OpenDF(mode), ZorErr::kOpen);
            EXPECT_EQ(file.IsOpend(), ZorErr::kNotOpen);
        }
    }
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The rename that puts a finished file in the path's place fails (the path
// is a mount point: a file bind-mounted there, in a mount namespace of a
// child's own that goes with it): -9, as for any path the new file cannot
// take, the old entry as it was and nothing left beside it.
TEST_F(FileRef, FailedFinalRenameGivesMinus9AndKeepsTheOldEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    constexpr std::int64_t kNoMountHere = 1000;
    const std::string dest = dir.file("dest");
    const std::string mounted = dir.file("mounted");
    writeFile(dest, "old");
    writeFile(mounted, "mounted");
    const testsupport::ChildResult end = testsupport::resultInChild([&]() -> std::int64_t {
        // Private: nothing mounted here is seen outside this child, and its
        // mounts go when it ends, however it ends.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(mounted.c_str(), dest.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return kNoMountHere;
        TypV2FileRefUnix replacing;
        replacing.InitCreate();
        std::int64_t result = replacing.SetFileName(dest.c_str());
        if (result == 0) result = replacing.OpenReplaceDF();
        if (result == 0) result = replacing.Write("new", 3);
        if (result == 0) result = replacing.CommitDF();
        replacing.Kill();
        ::umount2(dest.c_str(), MNT_DETACH);
        return result;
    });
    ASSERT_TRUE(end.value) << end.how();
    if (*end.value == kNoMountHere) GTEST_SKIP() << "no mount namespace of its own can be made here";
    EXPECT_EQ(*end.value, ZorErr::kOpen);
    EXPECT_EQ(readFile(dest), "old");
    EXPECT_EQ(readFile(mounted), "mounted");
    EXPECT_EQ(entryCount(dir.folder()), 2u) << "something was left beside the path";
}

// No descriptor of the file object survives an exec: a program that the
// host starts meanwhile gets none.
TEST_F(FileRef, DescriptorsAreClosedOnExec) {
    writeFile(dir.file("key"), "bytes");
    file.SetFileName(dir.file("key").c_str());
    for (std::int16_t mode : {TypV2FileRef::kRead, TypV2FileRef::kReadWrite}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(file.OpenDF(mode), 0);
        const std::vector<int> open = descriptorsIn(dir.path().string());
        ASSERT_EQ(open.size(), 1u);
        EXPECT_NE(::fcntl(open[0], F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(file.CloseDF(), 0);
    }
    ASSERT_EQ(file.OpenReplaceDF(), 0);
    const std::vector<int> open = descriptorsIn(dir.path().string());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(::fcntl(open[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(file.DiscardDF(), 0);
}

TEST(InstanceCreator, WhatEachCreatorGives) {
    TypV2InstanceCreator base;
    TypV2InstanceCreatorUnix unix;
    TypV2InstanceCreatorRorozorizaravUnix plain;
    EXPECT_EQ(base.newTypV2FileRef(), nullptr);
    LibraryObject<TypV2FileRef> a(unix.newTypV2FileRef());
    LibraryObject<TypV2FileRef> b(plain.newTypV2FileRef());
    EXPECT_NE(dynamic_cast<TypV2FileRefUnix*>(a.get()), nullptr);
    EXPECT_NE(dynamic_cast<TypV2FileRefUnix*>(b.get()), nullptr);
    TypV2FileRef bare;
    EXPECT_EQ(bare.OpenDF(0), ZorErr::kNoFileAccess);
    EXPECT_EQ(bare.OSToPrivateError(0x12345), 0x2345);
}

}  // namespace
