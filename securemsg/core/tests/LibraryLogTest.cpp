// The library log file. Its state lives for the whole process, so the
// sequence before and after activation is one test in a program of its own.

#include "TestSupport.h"

#include "core/TypV2FileRefUnix.h"
#include "securemsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

using testsupport::entryCount;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

std::string logName() {
    char date[16];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return std::string("logPelgrast_") + date + ".log";
}

TEST(LibraryLog, OffUntilActivatedThenOneLinePerEntry) {
    TempFolder dir;
    putToLogSimple("before");
    TypV2FileRefUnix file;
    EXPECT_EQ(file.InitCreate(), 0);
    file.SetFileName("/some/path");
    EXPECT_EQ(entryCount(dir.folder()), 0u);

    Zor2activateLog(dir.folder().c_str());
    putToLogSimple("100% done");
    putToLog("setFileName : %s  ", "/a/b");
    file.SetFileName("/from/file/object");
    const std::string path = dir.file(logName());
    const std::string log = readFile(path);
    EXPECT_NE(log.find("-->100% done\n"), std::string::npos);
    EXPECT_NE(log.find("-->setFileName : /a/b  \n"), std::string::npos);
    EXPECT_NE(log.find("-->setFileName : /from/file/object  \n"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);

    // A folder of 1500 characters is ignored: logging goes on where it was.
    Zor2activateLog((dir.folder() + std::string(1500 - dir.folder().size(), 'x')).c_str());
    putToLogSimple("kept");
    EXPECT_NE(readFile(path).find("-->kept\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A symbolic link in the log file's place is not followed.
    TempFolder other;
    std::filesystem::remove(path);
    writeFile(other.file("victim"), "untouched");
    std::filesystem::create_symlink(other.file("victim"), path);
    putToLogSimple("must not land");
    EXPECT_EQ(readFile(other.file("victim")), "untouched");

    // Nothing but a regular file is written: a FIFO in its place, with no
    // reader, neither holds the host up nor receives an entry. The writes
    // run in a child that the deadline ends if they hang.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const testsupport::ProgramRun run = testsupport::runInChild([&](int) {
        putToLogSimple("into a FIFO");
        putToLog("into a FIFO %d", 2);
        file.SetFileName("/into/a/fifo");
        return 0;
    });
    EXPECT_EQ(run.exitStatus, 0) << "the log writes hung on a FIFO: " << run.how();
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    file.Kill();
}

}  // namespace
