// The pipesend program as a user runs it, against the local test service.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LocalService.h"
#include "PipesendFixture.h"

using namespace std::chrono_literals;
using testsupport::fileExists;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const std::string kMarker = "\r\n.\r\n";

// A folder with a service (started or not), a source and a destination.
struct Workspace {
    LocalService& service;
    std::string source;
    std::string destination;
};

struct FailureRow {
    const char* name;
    std::function<std::vector<std::string>(Workspace&)> prepare;  // returns the arguments
    int status;
    std::string out;        // exact; "<usage>" for the usage text
    std::string errPrefix;  // start of stderr; exact "" when nothing is expected
    bool serviceContacted;
    bool needsRoot = false;  // makes a device node
};

std::vector<std::string> standard(Workspace& s) { return {s.service.path(), s.source, s.destination}; }

// Something other than a regular file in place of path, made in the test's
// own folder: a device the product meets is a node the test made, never the
// path of a real device.
void makeSpecial(const std::string& path, mode_t type, dev_t device = 0) {
    ::unlink(path.c_str());
    const int made = type == S_IFDIR ? ::mkdir(path.c_str(), 0700) : ::mknod(path.c_str(), type | 0600, device);
    if (made != 0) throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

std::vector<std::string> sourceReplacedBy(Workspace& s, mode_t type) {
    makeSpecial(s.source, type, ::makedev(1, 3));  // a null device, should anything read it
    return standard(s);
}

// What comes out of fd until its end (the writer has gone), or until at
// least `enough` bytes came; a wait stops well before the case's alarm.
std::string readUntilTheEnd(int fd, std::size_t enough = std::string::npos) {
    const auto until = std::chrono::steady_clock::now() + testsupport::deadline() / 2;
    std::string text;
    while (text.size() < enough) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return text;
}

const std::string kNotRegular = "Can't open source ! (not a regular file)\n";

// clang-format off
const FailureRow kFailures[] = {
    { "NoArguments", [](Workspace&) { return std::vector<std::string> {}; }, 255, "<usage>", "", false },
    { "TwoArguments", [](Workspace& s) { return std::vector<std::string> { s.service.path(), s.source }; },
      255, "<usage>", "", false },
    { "PipePathOf104", [](Workspace& s) { return std::vector<std::string> { std::string(104, 'p'), s.source, s.destination }; },
      254, "", "\nPipe name too long\n", false },
    { "SourcePathOf1024", [](Workspace& s) { return std::vector<std::string> { s.service.path(), std::string(1024, 's'), s.destination }; },
      253, "", "\nSource filename too long\n", false },
    { "DestinationPathOf1024", [](Workspace& s) { return std::vector<std::string> { s.service.path(), s.source, std::string(1024, 'd') }; },
      252, "", "\nDestination filename too long\n", false },
    { "MissingSource", [](Workspace& s) { ::unlink(s.source.c_str()); return standard(s); },
      251, "", "The source file does not exist, or is not accessible: No such file or directory\n", false },
    { "EmptySourcePath", [](Workspace& s) { return std::vector<std::string> { s.service.path(), "", s.destination }; },
      251, "", "The source file does not exist, or is not accessible: ", false },
    { "SourceOf5MiB", [](Workspace& s) { writeFile(s.source, std::string(5242880, 'x')); return standard(s); },
      250, "", "\nInput file is too big to be sent !\n", false },
    { "SourceIsAFifo", [](Workspace& s) { return sourceReplacedBy(s, S_IFIFO); }, 246, "", kNotRegular, false },
    { "SourceIsAFolder", [](Workspace& s) { return sourceReplacedBy(s, S_IFDIR); }, 246, "", kNotRegular, false },
    { "SourceIsADevice", [](Workspace& s) { return sourceReplacedBy(s, S_IFCHR); }, 246, "", kNotRegular, false,
      /*needsRoot=*/true },
    { "NonEmptyDestination", [](Workspace& s) { writeFile(s.destination, "keep me"); return standard(s); },
      249, "", "The destination file is already present AND is not empty\n", false },
    { "UnreadableNonEmptyDestination",
      [](Workspace& s) { writeFile(s.destination, "keep me"); ::chmod(s.destination.c_str(), 0); return standard(s); },
      249, "", "The destination file is already present AND is not empty\n", false },
    { "FifoSourceAndNonEmptyDestination",
      [](Workspace& s) { writeFile(s.destination, "keep me"); return sourceReplacedBy(s, S_IFIFO); },
      246, "", kNotRegular, false },
    { "NoService", [](Workspace& s) { return std::vector<std::string> { s.service.dir() + "/nobody", s.source, s.destination }; },
      247, "", "Can't connect to Socket : No such file or directory\n", false },
    { "EmptyPipePath", [](Workspace& s) { return std::vector<std::string> { "", s.source, s.destination }; },
      247, "", "Can't connect to Socket : No such file or directory\n", false },
    { "PeerGoneBeforeTheRequestIsOut",
      [](Workspace& s) {
          writeFile(s.source, std::string(5242879, 'x'));
          s.service.start({ {}, 0ms, /*hangUpAtOnce=*/true });
          return standard(s);
      },
      243, "", "Error on send() : : ", true },
    { "DestinationFolderMissing",
      [](Workspace& s) { s.destination = s.service.dir() + "/no/out"; return standard(s); },
      242, "<desti>", "", false },
    // A FIFO that nobody reads would hold the open for ever: refused at once,
    // before any connection.
    { "DestinationIsAFifoNobodyReads", [](Workspace& s) { makeSpecial(s.destination, S_IFIFO); return standard(s); },
      242, "<desti>", "", false },
    { "DestinationIsAFolder", [](Workspace& s) { makeSpecial(s.destination, S_IFDIR); return standard(s); },
      242, "<desti>", "", false },
    { "DestinationIsASymbolicLink",
      [](Workspace& s) {
          writeFile(s.service.dir() + "/target", "");
          ::symlink((s.service.dir() + "/target").c_str(), s.destination.c_str());
          return standard(s);
      },
      242, "<desti>", "", false },
    { "DestinationCannotTakeTheReply",
      [](Workspace& s) {
          makeSpecial(s.destination, S_IFCHR, ::makedev(1, 7));  // a full device: every write fails
          s.service.start({ { "reply" + kMarker } });
          return standard(s);
      },
      242, "<desti>", "", true, /*needsRoot=*/true },
    { "ServiceClosesWithoutMarker",
      [](Workspace& s) { s.service.start({ { "half a reply\r\n.\r" } }); return standard(s); },
      241, "", "Server close the CNX\n", true },
};
// clang-format on

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class PipesendFailure : public BoundedTest, public ::testing::WithParamInterface<FailureRow> {};

}  // namespace

TEST_P(PipesendFailure, ExitStatusMessageAndStream) {
    const FailureRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "making a device node (mknod) needs root";
    LocalService service;
    Workspace setup{service, service.dir() + "/in", service.dir() + "/out"};
    writeFile(setup.source, "request");
    const std::vector<std::string> arguments = row.prepare(setup);
    if (!row.serviceContacted) service.start({{"unexpected" + kMarker}});
    struct stat before {};
    const bool destinationWasThere = ::lstat(setup.destination.c_str(), &before) == 0;
    const bool regularDestination = destinationWasThere && S_ISREG(before.st_mode);
    const std::string destinationContent = regularDestination ? readFile(setup.destination) : "";

    // Killed well before the case's alarm: a run that waits for ever fails
    // here, by name.
    const ProgramRun run = runPipesend(arguments, testsupport::deadline() / 2);
    service.stop();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, row.status);
    std::string out = row.out;
    if (out == "<usage>")
        out = std::string("Version : 1.1 \r\n Usage ") + PIPESEND_EXECUTABLE +
              " <pipePath> <sourceFile> <destiFile> [-v]\n";
    else if (out == "<desti>")
        out = "\nCan't Desti source ! " + setup.destination + " \n";
    EXPECT_EQ(run.out, out);
    if (row.errPrefix.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err.substr(0, row.errPrefix.size()), row.errPrefix) << run.err;
    }
    // A system error's text follows only a failure that a system error caused.
    EXPECT_EQ(run.err.find(": Success"), std::string::npos) << run.err;
    EXPECT_EQ(service.connections(), row.serviceContacted ? 1 : 0);
    // Nothing is written, nothing is left behind.
    struct stat after {};
    EXPECT_EQ(::lstat(setup.destination.c_str(), &after) == 0, destinationWasThere);
    if (regularDestination) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(readFile(setup.destination), destinationContent);
    }
    if (std::string(row.name) == "DestinationIsASymbolicLink") {
        EXPECT_EQ(readFile(service.dir() + "/target"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Pipesend, PipesendFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

class PipesendProgram : public BoundedTest {
protected:
    LocalService service;
    std::string source = service.dir() + "/in";
    std::string destination = service.dir() + "/out";

    ProgramRun send(const std::string& content, LocalService::Script script, std::vector<std::string> extra = {}) {
        writeFile(source, content);
        service.start(std::move(script));
        std::vector<std::string> arguments{service.path(), source, destination};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ProgramRun run = runPipesend(arguments);
        service.stop();
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        return run;
    }
};

TEST_F(PipesendProgram, SendsTheFramedSourceAndStoresTheReplyBeforeTheMarker) {
    struct Row {
        const char* name;
        std::string content;
        std::string request;
    };
    // clang-format off
    const Row rows[] = {
        { "plain", "MAIL FROM x\r\nbody", "MAIL FROM x\r\nbody" + kMarker },
        { "marker inside", "A\r\n.\r\nB", "A\r\n.\r\nB" },
        { "zero byte at 10", std::string("0123456789\0tail", 15), "0123456789" + kMarker },
        { "largest source", std::string(5242879, 'y'), std::string(5242879, 'y') + kMarker },
    };
    // clang-format on
    for (const Row& row : rows) {
        LocalService local;
        writeFile(local.dir() + "/in", row.content);
        local.start({{"reply to " + std::string(row.name) + kMarker + "junk"}});
        const ProgramRun run = runPipesend({local.path(), local.dir() + "/in", local.dir() + "/out"});
        local.stop();
        EXPECT_EQ(run.exitStatus, 0) << row.name << run.err;
        EXPECT_TRUE(local.received() == row.request) << row.name;
        EXPECT_EQ(readFile(local.dir() + "/out"), "reply to " + std::string(row.name)) << row.name;
        EXPECT_EQ(run.out + run.err, "") << row.name;
    }
}

TEST_F(PipesendProgram, ReplyOfExactlyOneMebibyte) {
    std::string reply(1048576, 'm');
    reply.front() = '<';
    reply.back() = '>';
    const ProgramRun run = send("q", {{reply + kMarker}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(readFile(destination) == reply);
}

TEST_F(PipesendProgram, ReplyOfSeveralMebibytesInRandomWrites) {
    std::string reply(3 * 1048576 + 99, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(' ' + (i * 131) % 90);
    const ProgramRun run = send("q", {LocalService::randomPieces(reply + kMarker + "after", 700000, 11)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(readFile(destination) == reply);
}

TEST_F(PipesendProgram, MarkerSplitAcrossWritesWithDataAfterIt) {
    const ProgramRun run = send("q", {{"250 OK\r", "\n", ".\r", "\nmore\r\n.\r\n"}, 30ms});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(destination), "250 OK");
}

TEST_F(PipesendProgram, ExistingEmptyDestinationReceivesTheReply) {
    writeFile(destination, "");
    const ProgramRun run = send("q", {{"answer" + kMarker}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(destination), "answer");
}

TEST_F(PipesendProgram, EmptyReplyMakesAnEmptyDestination) {
    const ProgramRun run = send("q", {{kMarker}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fileExists(destination));
    EXPECT_EQ(readFile(destination), "");
}

TEST_F(PipesendProgram, PipePathOf103CharactersConnects) {
    LocalService longName(std::string(103 - std::string("/tmp/psXXXXXX/").size(), 'p'));
    ASSERT_EQ(longName.path().size(), 103u);
    writeFile(longName.dir() + "/in", "q");
    longName.start({{"long" + kMarker}});
    const ProgramRun run = runPipesend({longName.path(), longName.dir() + "/in", longName.dir() + "/out"});
    longName.stop();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(longName.dir() + "/out"), "long");
}

TEST_F(PipesendProgram, AnyFourthArgumentSwitchesTheTraceOn) {
    const ProgramRun run = send("q", {{"answer" + kMarker}}, {"quiet"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("\ncheckIfFileExist file ( " + source + " )  is already present , size 1\n", 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find("End of Stream\n"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 8), "Bye !  \n");
    EXPECT_EQ(readFile(destination), "answer");
}

// Destinations that are no file but take a reply keep working.
TEST_F(PipesendProgram, FifoDestinationWithAReaderGetsTheWholeReply) {
    ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0) << std::strerror(errno);
    // The reader is there before the program starts (opened without waiting
    // for a writer); it sees no hang-up before a writer has come and gone.
    const int reading = ::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reading, 0) << std::strerror(errno);
    // A small pipe and a reply many times its size: the program must wait
    // for the reader between its writes.
    (void)::fcntl(reading, F_SETPIPE_SZ, 4096);
    std::string reply(1048576 + 7, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i % 23);
    std::string received;
    std::thread reader([&] { received = readUntilTheEnd(reading); });
    // The program ends (it is killed at the deadline), so the reader sees
    // its end and the join cannot hang.
    const ProgramRun run = send("q", {{reply + kMarker}});
    reader.join();
    ::close(reading);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(received.size(), reply.size());
    EXPECT_TRUE(received == reply);
}

// A FIFO whose reader leaves in the middle of the reply: the write fails,
// and the run ends with the status and the line of a destination that cannot
// be written, never by the signal the write raised.
TEST_F(PipesendProgram, FifoDestinationWhoseReaderLeavesMidReply) {
    ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0) << std::strerror(errno);
    const int reading = ::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reading, 0) << std::strerror(errno);
    (void)::fcntl(reading, F_SETPIPE_SZ, 4096);
    const std::string reply(1048576, 'r');
    // The reader takes the first bytes once the program writes them (at
    // most a pipe's worth), then goes; it gives up at the deadline, so the
    // join cannot hang.
    std::size_t taken = 0;
    std::thread reader([&] {
        taken = readUntilTheEnd(reading, 1).size();
        ::close(reading);
    });
    const ProgramRun run = send("q", {{reply + kMarker}});
    reader.join();
    EXPECT_GT(taken, 0u) << "the reader got nothing";
    EXPECT_EQ(run.exitStatus, 242) << run.out << run.err;
    EXPECT_EQ(run.out, "\nCan't Desti source ! " + destination + " \n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_fifo(destination));
}

TEST_F(PipesendProgram, CharacterDeviceDestinationTakesTheReply) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node (mknod) needs root";
    makeSpecial(destination, S_IFCHR, ::makedev(1, 3));  // a null device of the test's own
    const ProgramRun run = send("q", {{"into the device" + kMarker}});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
}
