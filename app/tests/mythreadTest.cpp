/*
 * Tests the worker thread's stage dispatcher, its log and status mailboxes, and its service
 * directory stage against a local HTTPS service. RecordingWorker replaces every stage with a body
 * that records a letter and, for two stages, the stage value seen while running, so a test can
 * tell what one start dispatched. Each test builds a worker on a URLConnection and calls
 * initcreate() right away. It then either sets a stage and does start() and join(), or pushes text
 * into a mailbox and takes it back. The directory table feeds XML answers through the fixture and
 * checks the stage, the run count, furlmadservice and furl left behind.
 */
#include "URLConnection.h"
#include "worker/mythread.h"

#include "KeyServiceFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <atomic>
#include <thread>

namespace {

// A worker whose stages only note that they ran.
class RecordingWorker : public mythread {
public:
    using mythread::mythread;
    // Returns servicesResult so that a case can make the directory stage fail; the table then
    // expects the stage to stay at etapeGetServices instead of moving to its Done value.
    bool getservices() override {
        ran += "S";
        return servicesResult;
    }
    void getmad() override { ran += "M"; }
    void sendsms() override { ran += "T"; }
    void getslices() override {
        // Read from inside the stage body, so the test can check that the dispatcher switches to
        // the Running value before it calls getslices().
        seenDuringSlices = etape();
        ran += "G";
    }
    void urlack() override {
        seenDuringAck = etape();
        ran += "A";
    }
    // Letters of the stages that ran, in order; it stays empty when a start dispatches nothing, as
    // for idle and wait-retry.
    std::string ran;
    bool servicesResult = true;
    qint64 seenDuringSlices = 0;
    qint64 seenDuringAck = 0;
};

// One start of the dispatcher: the stage requested, what getservices() returns, the letters
// expected in ran, and the stage expected after join().
struct DispatchCase {
    qint64 request;
    bool servicesResult;
    const char *ran;
    qint64 after;
};

// Every stage value gets a fresh worker started once. It must run at most that one stage and move
// to its Done value, or stay put for a failed directory, idle or wait-retry. fcompteur must be
// exactly 1, and the worker must be finished after join().
TEST(mythread, DispatcherRunsOneStageAndCounts) {
    // clang-format off
    const DispatchCase cases[] = {
        {etapeGetServices, true, "S", etapeGetServicesDone},
        {etapeGetServices, false, "S", etapeGetServices},
        {etapeGetMad, true, "M", etapeGetMadDone},
        {etapeSendSms, true, "T", etapeSendSmsDone},
        {etapeGetSlices, true, "G", etapeGetSlicesDone},
        {etapeUrlAck, true, "A", etapeUrlAckDone},
        {etapeIdle, true, "", etapeIdle},
        {etapeWaitRetry, true, "", etapeWaitRetry},
    };
    // clang-format on
    URLConnection connection;
    for (const DispatchCase &c : cases) {
        // A new worker per case, so ran starts empty and fcompteur starts at zero; only the
        // connection is shared between cases.
        RecordingWorker worker(connection);
        worker.initcreate();
        worker.servicesResult = c.servicesResult;
        worker.setetape(c.request);
        worker.start();
        worker.join();
        EXPECT_EQ(worker.ran, c.ran) << "stage " << c.request;
        EXPECT_EQ(worker.etape(), c.after) << "stage " << c.request;
        EXPECT_EQ(worker.fcompteur.load(), 1) << "stage " << c.request;
        EXPECT_FALSE(worker.isRunning());
        if (c.request == etapeGetSlices) {
            EXPECT_EQ(worker.seenDuringSlices, etapeGetSlicesRunning);
        }
        if (c.request == etapeUrlAck) {
            EXPECT_EQ(worker.seenDuringAck, etapeUrlAckRunning);
        }
    }
}

// Fifty start() calls with a single join() at the end must give fcompteur 50. A start made while
// the previous run may still be going is expected to follow it, not be dropped.
TEST(mythread, StartsInSequenceNeverOverlap) {
    URLConnection connection;
    RecordingWorker worker(connection);
    worker.initcreate();
    for (int i = 0; i < 50; ++i) {
        worker.setetape(etapeIdle);
        worker.start();
    }
    worker.join();
    EXPECT_EQ(worker.fcompteur.load(), 50);
}

// Pushes an empty text, then A, B and C. takelog() must give C on the first line, then B and A,
// each preceded by a 'yyyy-MM-dd HH:mm:ss' stamp, with C alone on the newest line.
TEST(mythread, LogMailboxKeepsNewestFirstWithTimeStamps) {
    URLConnection connection;
    mythread worker(connection);
    worker.initcreate();
    // An empty push must leave the mailbox empty, so the take still returns a null string.
    worker.pushtolog(QString());
    EXPECT_EQ(worker.takelog(), QString());
    const QDateTime before = QDateTime::currentDateTime();
    worker.pushtolog(QStringLiteral("A"));
    worker.pushtolog(QStringLiteral("B"));
    worker.pushtolog(QStringLiteral("C"));
    const QDateTime after = QDateTime::currentDateTime();
    const QString text = worker.takelog();
    static const QRegularExpression form(QStringLiteral(
        "^C\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) B\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) A$"));
    const auto match = form.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // Stamped while it was pushed (to the second): however slow the machine.
    for (int entry : {1, 2}) {
        const QDateTime stamp = QDateTime::fromString(match.captured(entry), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The stamp keeps whole seconds only, so before is moved back one second: a push at
        // 12:00:00.900 is stamped 12:00:00, earlier than a before of 12:00:00.500.
        EXPECT_GE(stamp, before.addSecs(-1));
        EXPECT_LE(stamp, after);
    }
    // Drained: nothing is handed over twice.
    EXPECT_EQ(worker.takelog(), QString());
}

// A second push replaces the first instead of queuing behind it, and a take empties the box.
TEST(mythread, StatusMailboxKeepsOnlyTheLatest) {
    URLConnection connection;
    mythread worker(connection);
    worker.initcreate();
    worker.pushtostatus(QStringLiteral("first"));
    worker.pushtostatus(QStringLiteral("second"));
    EXPECT_EQ(worker.takestatus(), QStringLiteral("second"));
    EXPECT_EQ(worker.takestatus(), QString());
}

// A writer thread pushes 2000 log and 2000 status texts while this thread drains both mailboxes.
// Every log line must surface exactly once, newest first, and the last status seen must be the
// final push.
TEST(mythread, MailboxesUnderConcurrentPushAndDrain) {
    URLConnection connection;
    mythread worker(connection);
    worker.initcreate();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            worker.pushtolog(QStringLiteral("L%1").arg(i));
            worker.pushtostatus(QStringLiteral("S%1").arg(i));
        }
        done = true;
    });
    QStringList blocks;
    QString lastStatus;
    auto drain = [&] {
        const QString log = worker.takelog();
        // Each drained block holds newer lines than the blocks drained before it, so prepending
        // gives one list that is newest first throughout.
        if (!log.isEmpty()) blocks.prepend(log);
        const QString status = worker.takestatus();
        if (!status.isEmpty()) lastStatus = status;
    };
    while (!done) drain();
    writer.join();
    // A last drain after join() picks up what the writer pushed between the previous drain and
    // done turning true.
    drain();
    // Every line arrives exactly once, newest first across and within blocks.
    const QStringList lines = blocks.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral("L%1").arg(1999 - i))) << lines[i].toStdString();
    EXPECT_EQ(lastStatus, QStringLiteral("S1999"));
}

// The service directory against a local HTTPS service.
class GetServicesTest : public WithKeyService<> {};

// One directory answer with the expected outcome: whether the stage reaches Done, the expected
// furlmadservice (with %M for the fixture's address) and the expected key server list.
struct DirectoryCase {
    const char *name;
    const char *answer;  // %M is replaced by the provision address
    bool result;
    const char *madservice;
    QStringList urls;
};

// Per the table, a count above the servers present keeps the ones there. A zero or non-numeric
// count fails with no servers. A missing madservice or one without a url fails but keeps the
// servers read. An empty answer fails with nothing.
TEST_F(GetServicesTest, Table) {
    // clang-format off
    const DirectoryCase cases[] = {
        {"two key servers",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>2</nbkeyserveurs>"
         "<keyserveur><url>https://k1/</url></keyserveur><keyserveur><url>https://k2/</url></keyserveur>"
         "</dematserveurs>",
         true, "%M", {"https://k1/", "https://k2/"}},
        {"count above the servers present",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>3</nbkeyserveurs>"
         "<keyserveur><url>https://k1/</url></keyserveur><keyserveur><url>https://k2/</url></keyserveur>"
         "</dematserveurs>",
         true, "%M", {"https://k1/", "https://k2/"}},
        {"huge count ends at the last server",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>9223372036854775807"
         "</nbkeyserveurs><keyserveur><url>https://k1/</url></keyserveur></dematserveurs>",
         true, "%M", {"https://k1/"}},
        {"server without url passed over",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>2</nbkeyserveurs>"
         "<keyserveur><name>x</name></keyserveur><keyserveur><url>https://k2/</url></keyserveur>"
         "</dematserveurs>",
         true, "%M", {"https://k2/"}},
        {"count zero",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>0</nbkeyserveurs>"
         "<keyserveur><url>https://k1/</url></keyserveur></dematserveurs>",
         false, "%M", {}},
        {"count not a number",
         "<madservice><url>%M</url></madservice><dematserveurs><nbkeyserveurs>two</nbkeyserveurs>"
         "<keyserveur><url>https://k1/</url></keyserveur></dematserveurs>",
         false, "%M", {}},
        {"no madservice keeps servers",
         "<dematserveurs><nbkeyserveurs>1</nbkeyserveurs><keyserveur><url>https://k1/</url></keyserveur>"
         "</dematserveurs>",
         false, "", {"https://k1/"}},
        {"madservice without url", "<madservice><x>1</x></madservice><dematserveurs><nbkeyserveurs>1"
                                   "</nbkeyserveurs><keyserveur><url>https://k1/</url></keyserveur></dematserveurs>",
         false, "", {"https://k1/"}},
        {"empty answer", "", false, "", {}},
    };
    // clang-format on
    URLConnection connection;
    for (const DirectoryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The provision address comes from the fixture and replaces %M both in the answer served
        // and in the expected furlmadservice.
        const QString mad = QString::fromStdString(service->madUrl());
        service->setAnswers(FakeKeyService::kDirectoryPath,
                            {FakeAnswer::text(QString::fromUtf8(c.answer).replace("%M", mad).toStdString())});
        // No setetape() call: the outcome is expected at etapeGetServicesDone or etapeGetServices,
        // so the test relies on a fresh worker starting at the directory stage.
        mythread worker(connection);
        worker.initcreate();
        worker.start();
        worker.join();
        EXPECT_EQ(worker.etape(), c.result ? etapeGetServicesDone : etapeGetServices);
        EXPECT_EQ(worker.fcompteur.load(), 1);
        EXPECT_EQ(worker.furlmadservice, QString::fromUtf8(c.madservice).replace("%M", mad));
        EXPECT_EQ(worker.furl, c.urls);
    }
    const auto seen = service->requestsTo(FakeKeyService::kDirectoryPath);
    // One directory request per case, so no case retried or skipped it; only the first request is
    // checked for a GET with an empty query.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "");
}

// A dropped connection must leave the stage at etapeGetServices, count one run, and keep a server
// list already in furl untouched.
TEST_F(GetServicesTest, FailedRequestLeavesTheStage) {
    service->setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::drop()});
    URLConnection connection;
    mythread worker(connection);
    worker.initcreate();
    worker.furl.append(QStringLiteral("https://earlier/"));
    worker.start();
    worker.join();
    EXPECT_EQ(worker.etape(), etapeGetServices);
    EXPECT_EQ(worker.fcompteur.load(), 1);
    EXPECT_EQ(worker.furl, QStringList{QStringLiteral("https://earlier/")});
}

}  // namespace
