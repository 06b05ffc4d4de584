// The exchange and the run, in-process, against the local test service.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Arguments.h"
#include "LocalService.h"
#include "PipeExchange.h"
#include "PipeSendJob.h"
#include "PipesendFixture.h"
#include "ResultCodes.h"
#include "SourceFile.h"

using namespace pipesend;
using namespace std::chrono_literals;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The end marker that both the request and the reply use.
const std::string kMarker = "\r\n.\r\n";

// content is the source text; request is what requestFor must make of it.
struct FramingRow {
    const char* name;
    std::string content;
    std::string request;
};

}  // namespace

TEST(RequestFraming, TextUpToTheFirstZeroByteWithTheMarkerOnlyWhenMissing) {
    // The rows cut the text at the first zero byte, then add the marker only when the cut text
    // holds none anywhere; a half marker at the end counts as none.
    const FramingRow rows[] = {
        {"plain text", "hello", "hello\r\n.\r\n"},
        {"empty source", "", "\r\n.\r\n"},
        {"marker in the middle", "A\r\n.\r\nB", "A\r\n.\r\nB"},
        {"marker at the end", "A\r\n.\r\n", "A\r\n.\r\n"},
        {"half a marker at the end", "A\r\n.", "A\r\n.\r\n.\r\n"},
        {"zero byte at position 10", std::string("0123456789\0\r\n.\r\nrest", 21), "0123456789\r\n.\r\n"},
        {"marker only after the zero byte", std::string("ab\0\r\n.\r\n", 8), "ab\r\n.\r\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(PipeExchange::requestFor(row.content), row.request) << row.name;
}

// Member order matters: capture is built before exchange, which reports into capture's reporter.
class PipeExchangeTest : public BoundedTest {
protected:
    LocalService service;
    CapturedReporter capture;
    PipeExchange exchange{capture.reporter()};

    // Starts the service with its script, connects, sends the request and
    // reads the reply: what receive() returns.
    int exchangeWith(LocalService::Script script, const std::string& request = "q\r\n.\r\n") {
        service.start(std::move(script));
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value; receive is still called after a failure.
        EXPECT_EQ(exchange.connect(service.path()), kSuccess);
        EXPECT_EQ(exchange.send(request), kSuccess);
        return exchange.receive();
    }
};

TEST_F(PipeExchangeTest, ReplyOfSeveralMebibytesInRandomWritesComesBackWhole) {
    std::string reply(5 * 1048576 + 4321, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('A' + (i * 7919) % 26);
    // Pieces of up to 300000 bytes (seed 7); "dropped" follows the marker and must not reach the
    // reply.
    ASSERT_EQ(exchangeWith({LocalService::randomPieces(reply + kMarker + "dropped", 300000, 7)}, "request\r\n.\r\n"),
              kSuccess)
        << capture.err();
    // EXPECT_TRUE on == keeps gtest from printing several mebibytes when the texts differ.
    EXPECT_TRUE(exchange.reply() == reply);
    // Closing first lets the service's recv see the end and return, so stop does not wait for
    // talk's deadline.
    exchange.close();
    service.stop();
    // received holds everything the client sent, and that must be exactly the request.
    EXPECT_EQ(service.received(), "request\r\n.\r\n");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(PipeExchangeTest, MarkerSplitAcrossWritesWithDataAfterIt) {
    // The marker arrives as "\r", "\n.", "\r", "\n" spread over writes 30 ms apart; the reply ends
    // before the first whole marker.
    ASSERT_EQ(exchangeWith({{"line one\r\nline two\r", "\n.", "\r", "\nafter\r\n.\r\n"}, 30ms}), kSuccess);
    EXPECT_EQ(exchange.reply(), "line one\r\nline two");
}

TEST_F(PipeExchangeTest, ServiceThatClosesBeforeTheMarkerGivesNoReply) {
    // The reply ends in "\r\n.", only part of a marker, before the service shuts its write side.
    EXPECT_EQ(exchangeWith({{"partial reply\r\n."}}), kNoEndMarker);
    EXPECT_EQ(capture.err(), "Server close the CNX\n");  // no system error behind it
}

TEST_F(PipeExchangeTest, PeerThatHasGoneAwayFailsTheSendWithoutKillingTheProcess) {
    // hangUpAtOnce: the service closes the connection as soon as it accepts it, without reading.
    service.start({{}, 0ms, /*hangUpAtOnce=*/true});
    ASSERT_EQ(exchange.connect(service.path()), kSuccess);
    // More than any socket buffer holds, so the send meets the closed peer.
    EXPECT_EQ(exchange.send(std::string(4 * 1048576, 'x')), kSendFailed);
    // rfind with position 0 checks only the prefix; the text after it depends on errno.
    EXPECT_EQ(capture.err().rfind("Error on send() : : ", 0), 0u) << capture.err();
}

TEST_F(PipeExchangeTest, ConnectFailures) {
    // start was never called, so nothing is bound at this path.
    EXPECT_EQ(exchange.connect(service.path()), kConnectFailed);  // nothing listens yet
    EXPECT_EQ(exchange.connect(""), kConnectFailed);              // never the abstract namespace
    EXPECT_EQ(capture.err(),
              "Can't connect to Socket : No such file or directory\n"
              "Can't connect to Socket : No such file or directory\n");
}

TEST_F(PipeExchangeTest, ReplyThatCannotBeStoredWritesNothing) {
    // With 1048576 as the job's third argument, a reply just over that many bytes ends in
    // kOutOfMemory.
    service.start({{std::string(1048576 + 10, 'r') + kMarker}});
    const std::string source = service.dir() + "/in", destination = service.dir() + "/out";
    writeFile(source, "q");
    const Arguments arguments{service.path(), source, destination, false};
    EXPECT_EQ(PipeSendJob(arguments, capture.reporter(), 1048576).run(), kOutOfMemory);
    EXPECT_EQ(capture.err(), "Can't alloc ! \n: Cannot allocate memory\n");
    // The failed run must not even create the destination.
    EXPECT_FALSE(fileExists(destination));
}

TEST_F(PipeExchangeTest, VerboseTraceFollowsTheExchange) {
    // Exactly 1048576 reply bytes, with the marker sent as a separate write.
    service.start({{std::string(1048576, 'r'), kMarker}});
    const std::string source = service.dir() + "/in", destination = service.dir() + "/out";
    writeFile(source, "q");
    capture.reporter().setVerbose(true);
    const Arguments arguments{service.path(), source, destination, true};
    ASSERT_EQ(PipeSendJob(arguments, capture.reporter()).run(), kSuccess);
    const std::string out = capture.out();
    // Each fragment is searched for on its own, so their order is not checked; the expected lines
    // show the read buffer growing from 1048576 to 2097152 bytes.
    for (const std::string& expected :
         {"\ncheckIfFileExist file ( " + source + " )  is already present , size 1\n",
          "Source file ( " + source + " )  is already present , check size 1\n",
          "\ncheckIfFileExist file ( " + destination + " )  Not present , size 0\n",
          std::string(
              "Open source File\nAlloc and read source \nSend the data\nEnd of send\n"
              "Alloc data for pipe Read (1048576 bytes ) \nBegin to read\nCurrent pos 0\nTry to read one byte\n"),
          std::string("Need to realoc\nNumber of bytes to alloc 2097152 \n"),
          std::string("End of Stream\nError on socket read ? 0 \n"),
          "Write to output File : " + destination + " \nEnd of write to output File : " + destination + " \nBye !  \n"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected;
    // All 1048576 bytes reach the file, and the marker does not.
    EXPECT_EQ(readFile(destination).size(), 1048576u);
}

TEST_F(PipeExchangeTest, SourceThatCannotBeOpenedOrIsShortWhenRead) {
    SourceFile source;
    // errno is cleared so that ENOENT can only have come from open.
    errno = 0;
    EXPECT_EQ(source.open((service.dir() + "/missing").c_str()), SourceFile::Opened::kFailed);
    EXPECT_EQ(errno, ENOENT);

    // sysfs files claim a whole page but hold a few bytes.
    const char* shortFile = "/sys/devices/system/cpu/online";
    if (::access(shortFile, R_OK) != 0) GTEST_SKIP() << "no " << shortFile;
    ASSERT_EQ(source.open(shortFile), SourceFile::Opened::kRegular);
    std::string content;
    // pread returns 0 before the measured size has been read, so read reports the failure without
    // a system error.
    EXPECT_EQ(source.read(capture.reporter(), content), kSourceReadFailed);
    EXPECT_EQ(capture.err(), "Error when reading file\n");  // a short file is no system error
}

TEST_F(PipeExchangeTest, WhatIsReadIsTheFileThatWasChecked) {
    const std::string path = service.dir() + "/in", other = service.dir() + "/other";
    writeFile(path, "checked");
    SourceFile source;
    ASSERT_EQ(source.open(path.c_str()), SourceFile::Opened::kRegular);
    // Another file put in its place after the check is not the one read.
    writeFile(other, "swapped in");
    // rename replaces the name, but the open descriptor still refers to the file that was checked.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    std::string content;
    ASSERT_EQ(source.read(capture.reporter(), content), kSuccess);
    EXPECT_EQ(content, "checked");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(PipeExchangeTest, SourceThatGrewPastTheLimitSinceTheCheck) {
    const std::string path = service.dir() + "/in";
    writeFile(path, "small");
    SourceFile source;
    ASSERT_EQ(source.open(path.c_str()), SourceFile::Opened::kRegular);
    EXPECT_EQ(source.size(), 5);
    // The file now holds exactly kSourceSizeLimit bytes; read's second measurement refuses it
    // before content is sized, so content stays empty.
    writeFile(path, std::string(kSourceSizeLimit, 'x'));
    std::string content;
    EXPECT_EQ(source.read(capture.reporter(), content), kSourceTooBig);
    EXPECT_EQ(capture.err(), "Input file is too big to be sent !\n");
    EXPECT_EQ(content, "");
}

TEST_F(PipeExchangeTest, NoDescriptorLeftForTheSocket) {
    const std::string source = service.dir() + "/in", destination = service.dir() + "/out";
    writeFile(source, "q");
    const std::string outPath = service.dir() + "/child.out", errPath = service.dir() + "/child.err";
    // The run is the child's: a run that hangs is killed well before the
    // case's alarm.
    const pid_t child = testsupport::startChild([&] {
        std::FILE* out = std::fopen(outPath.c_str(), "w");
        std::FILE* err = std::fopen(errPath.c_str(), "w");
        // dup returns the lowest free descriptor number; closing it again leaves that number free.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        // Room for the source and the destination, none for the socket.
        const rlimit limit{static_cast<rlim_t>(lowestFree + 2), static_cast<rlim_t>(lowestFree + 2)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        Reporter reporter(out, err);
        const Arguments arguments{service.path(), source, destination, false};
        const int code = PipeSendJob(arguments, reporter).run();
        std::fflush(out);
        std::fflush(err);
        // Only the low 8 bits of an exit status survive, so the expected status below is masked
        // the same way.
        return code & 0xff;
    });
    ASSERT_GE(child, 0);
    // Half the deadline, so a hung child is killed before the case's alarm.
    const testsupport::ProgramRun run = testsupport::waitForChild(child, testsupport::deadline() / 2);
    EXPECT_EQ(run.exitStatus, kSocketCreateFailed & 0xff) << run.how();
    EXPECT_EQ(readFile(errPath), "Can't create the descriptor: Too many open files\n");
    EXPECT_EQ(readFile(outPath), "");
    // The run must fail before any destination file is created.
    EXPECT_FALSE(fileExists(destination));
}
