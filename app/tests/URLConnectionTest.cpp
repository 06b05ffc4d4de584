#include "URLConnection.h"

#include "KeyServiceFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Local ports of this process's established TCP connections to 127.0.0.1:port,
// in ascending order. Each of our own sockets is asked for its peer and its
// state: the system's socket table (/proc/net/tcp) is no snapshot, it is read
// in pieces while every other process opens and closes connections, so that
// it may list a socket twice or miss it.
std::vector<int> connectionsTo(int port) {
    std::vector<int> ports;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return ports;
    while (dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) continue;
        sockaddr_in peer{}, local{};
        socklen_t size = sizeof peer;
        if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &size) != 0 || size != sizeof peer ||
            peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            ntohs(peer.sin_port) != port)
            continue;
        tcp_info info{};
        socklen_t infoSize = sizeof info;
        if (getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0 || info.tcpi_state != TCP_ESTABLISHED)
            continue;
        size = sizeof local;
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &size) == 0)
            ports.push_back(ntohs(local.sin_port));
    }
    closedir(fds);
    std::sort(ports.begin(), ports.end());
    return ports;
}

class URLConnectionTest : public WithKeyService<> {
protected:
    static QString url(const char *path) { return QString::fromStdString(service->baseUrl()) + QLatin1String(path); }

    URLConnection connection;
};

TEST_F(URLConnectionTest, GetReturnsBodyWhateverTheStatus) {
    service->setAnswers("/a", {FakeAnswer::text("<ERR>0</ERR>")});
    FakeAnswer notFound = FakeAnswer::text("<ERR>-4</ERR>");
    notFound.status = 404;
    service->setAnswers("/b", {notFound});
    EXPECT_EQ(connection.SendSync("GET", url("/a"), 5), QStringLiteral("<ERR>0</ERR>"));
    EXPECT_FALSE(connection.lastSendFailed());
    EXPECT_EQ(connection.SendSync("GET", url("/b"), 5), QStringLiteral("<ERR>-4</ERR>"));
    ASSERT_EQ(service->requests().size(), 2u);
    EXPECT_EQ(service->requests()[0].method, "GET");
}

TEST_F(URLConnectionTest, PostSendsEncodedFormOnceThenForgetsIt) {
    service->setAnswers("/p", {FakeAnswer::text("ok")});
    const URLConnection::FormPairs pairs{{"softwareversion", "2"}, {"mediaid", "a b&c=d/é"}, {"otp", "+%"}};
    connection.ClearRequestHeaders();
    connection.SetRequestContent(URLConnection::formEncode(pairs), "application/x-www-form-urlencoded");
    EXPECT_EQ(connection.SendSync("POST", url("/p"), 5), QStringLiteral("ok"));
    EXPECT_EQ(connection.SendSync("POST", url("/p"), 5), QStringLiteral("ok"));
    const auto seen = service->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "softwareversion=2&mediaid=a%20b%26c%3Dd%2F%C3%A9&otp=%2B%25");
    EXPECT_EQ(seen[0].field("mediaid"), "a b&c=d/\xC3\xA9");
    EXPECT_EQ(seen[1].body, "");
}

TEST_F(URLConnectionTest, QueryValuesAreEncoded) {
    service->setAnswers("/q", {FakeAnswer::text("x")});
    const QString address = URLConnection::withQuery(url("/q"), {{"mediaid", "1&send=0"}, {"send", "1"}});
    EXPECT_EQ(connection.SendSync("GET", address, 5), QStringLiteral("x"));
    ASSERT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(service->requests()[0].query, "mediaid=1%26send%3D0&send=1");
}

TEST_F(URLConnectionTest, FailuresGiveAnEmptyAnswer) {
    service->setAnswers("/drop", {FakeAnswer::drop()});
    service->setAnswers("/slow", {FakeAnswer::text("late", FakeAnswer::kHeld)});
    service->setAnswers("/ok", {FakeAnswer::text("fine")});

    EXPECT_EQ(connection.SendSync("GET", url("/drop"), 5), QString());
    EXPECT_TRUE(connection.lastSendFailed());

    // The answer is held: only the request's own time limit ends it.
    EXPECT_EQ(connection.SendSync("GET", url("/slow"), 1), QString());
    EXPECT_TRUE(connection.lastSendFailed());
    service->release();

    // Plain http is refused before anything is sent.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/ok").arg(service->port());
    EXPECT_EQ(connection.SendSync("GET", plain, 5), QString());
    EXPECT_TRUE(connection.lastSendFailed());

    EXPECT_EQ(connection.SendSync("DELETE", url("/ok"), 5), QString());
    EXPECT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
    EXPECT_FALSE(connection.lastSendFailed());
}

TEST_F(URLConnectionTest, RedirectStatusIsReadAsTheAnswer) {
    FakeAnswer moved = FakeAnswer::text("<moved/>");
    moved.status = 302;
    service->setAnswers("/moved", {moved});
    EXPECT_EQ(connection.SendSync("GET", url("/moved"), 5), QStringLiteral("<moved/>"));
    EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(URLConnectionTest, CertificateIsVerified) {
    service->setAnswers("/ok", {FakeAnswer::text("fine")});
    // Without the test CA the server's certificate is not trusted.
    unsetenv("KEYFETCH_CA_FILE");
    EXPECT_EQ(connection.SendSync("GET", url("/ok"), 5), QString());
    EXPECT_TRUE(connection.lastSendFailed());
    service->exportSettings();
    EXPECT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
}

TEST_F(URLConnectionTest, RequestsReuseOneConnection) {
    service->setAnswers("/a", {FakeAnswer::text("first")});
    service->setAnswers("/b", {FakeAnswer::text("second")});
    ASSERT_EQ(connection.SendSync("GET", url("/a"), 5), QStringLiteral("first"));
    const std::vector<int> before = connectionsTo(service->port());
    ASSERT_EQ(before.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        connection.SetRequestContent("n=" + QByteArray::number(i), "application/x-www-form-urlencoded");
        EXPECT_EQ(connection.SendSync(i % 2 ? "GET" : "POST", url("/b"), 5), QStringLiteral("second"));
    }
    EXPECT_EQ(connectionsTo(service->port()), before);
    EXPECT_EQ(service->requests().size(), 4u);
}

TEST_F(URLConnectionTest, AnswerBytesAreExactAndTheBufferIsReused) {
    // Bytes that are no UTF-8, a NUL, and an answer larger than curl's
    // pieces, against the bytes the server was given.
    std::string large(300 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 11);
    service->setAnswers("/large", {FakeAnswer::text(large)});
    service->setAnswers("/small", {FakeAnswer::text(std::string("\xff\0<ERR>", 7))});
    QByteArray answer;
    ASSERT_TRUE(connection.SendSyncBytes("GET", url("/large"), 5, answer));
    EXPECT_TRUE(answer == QByteArray::fromStdString(large));
    const char *const storage = answer.constData();
    ASSERT_TRUE(connection.SendSyncBytes("GET", url("/small"), 5, answer));
    EXPECT_EQ(answer, QByteArray("\xff\0<ERR>", 7));
    EXPECT_EQ(answer.constData(), storage);
    // A failure leaves no bytes of an earlier answer.
    service->setAnswers("/small", {FakeAnswer::drop()});
    EXPECT_FALSE(connection.SendSyncBytes("GET", url("/small"), 5, answer));
    EXPECT_TRUE(answer.isEmpty());
}

TEST_F(URLConnectionTest, AbortedAnswerIsNotReadByTheNextRequest) {
    service->setAnswers("/ok", {FakeAnswer::text("fine")});
    service->setAnswers("/slow", {FakeAnswer::text("late", FakeAnswer::kHeld)});
    service->setAnswers("/drop", {FakeAnswer::drop()});
    service->setAnswers("/next", {FakeAnswer::text("next")});
    ASSERT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
    EXPECT_EQ(connection.SendSync("GET", url("/slow"), 1), QString());
    // The late answer goes out on its dead connection while the next
    // requests are made.
    service->release();
    EXPECT_EQ(connection.SendSync("GET", url("/next"), 5), QStringLiteral("next"));
    EXPECT_EQ(connection.SendSync("GET", url("/drop"), 5), QString());
    EXPECT_EQ(connection.SendSync("GET", url("/next"), 5), QStringLiteral("next"));
}

TEST_F(URLConnectionTest, KeptConnectionStillObeysEveryRule) {
    service->setAnswers("/ok", {FakeAnswer::text("fine")});
    ASSERT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
    // A server the CA setting no longer vouches for is refused, although a
    // verified connection to it is open.
    unsetenv("KEYFETCH_CA_FILE");
    EXPECT_EQ(connection.SendSync("GET", url("/ok"), 5), QString());
    EXPECT_TRUE(connection.lastSendFailed());
    service->exportSettings();
    ASSERT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
    const QString plain = QStringLiteral("http://127.0.0.1:%1/ok").arg(service->port());
    EXPECT_EQ(connection.SendSync("GET", plain, 5), QString());
    EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(URLConnectionTest, TwoThreadsGetTheirOwnAnswers) {
    service->setAnswers("/worker", {FakeAnswer::text("worker answer", FakeAnswer::kHeld)});
    service->setAnswers("/dialog", {FakeAnswer::text("dialog answer")});
    ASSERT_EQ(connection.SendSync("GET", url("/dialog"), 5), QStringLiteral("dialog answer"));
    std::atomic<bool> workerDone = false;
    QString workerAnswer;
    std::thread worker([&] {
        workerAnswer = connection.SendSync("GET", url("/worker"), 20);
        workerDone = true;
    });
    ASSERT_TRUE(service->waitForRequests(2));
    // The worker's request is held by the server: this one may not wait for it.
    EXPECT_EQ(connection.SendSync("GET", url("/dialog"), 5), QStringLiteral("dialog answer"));
    EXPECT_FALSE(workerDone.load());
    service->release();
    worker.join();
    EXPECT_EQ(workerAnswer, QStringLiteral("worker answer"));
}

// The form for the user-interface thread: its events are served while the
// transfer waits, and a cut from one of them ends the transfer at once.
class URLConnectionServingEvents : public URLConnectionTest {
protected:
    static void SetUpTestSuite() {
        URLConnectionTest::SetUpTestSuite();
        if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        URLConnectionTest::TearDownTestSuite();
    }

    // Runs `onEvent` every few milliseconds on this thread once the service
    // has received a request, until it returns true.
    void whenAsked(std::function<bool()> onEvent) {
        QObject::connect(&ticker, &QTimer::timeout, [this, onEvent] {
            if (!service->requests().empty() && onEvent()) ticker.stop();
        });
        ticker.start(10);
    }

    // The request's own time-out: a form that does not serve events (or
    // cannot be cut) ends only there, and fails.
    static constexpr int timeOutSeconds = 30;
    QTimer ticker;
    URLConnection::Cut cut;
    QByteArray answer;

private:
    static inline int argc = 1;
    static inline char name[] = "URLConnectionTest";
    static inline char *argv[] = {name, nullptr};
    static inline QCoreApplication *app = nullptr;
};

TEST_F(URLConnectionServingEvents, EventsAreServedWhileTheAnswerIsHeld) {
    service->setAnswers("/held", {FakeAnswer::text("late", FakeAnswer::kHeld)});
    // The answer is let go only by an event served while the request waits.
    int ticks = 0;
    whenAsked([&] {
        if (++ticks < 5) return false;
        service->release();
        return true;
    });
    EXPECT_TRUE(connection.SendServingEvents("GET", url("/held"), timeOutSeconds, answer, cut));
    EXPECT_EQ(answer, "late");
    EXPECT_FALSE(connection.lastSendFailed());
    EXPECT_EQ(ticks, 5);
    EXPECT_TRUE(service->abandoned().empty());
}

TEST_F(URLConnectionServingEvents, ACutEndsTheTransferAndTheClientGoesOn) {
    service->setAnswers("/held", {FakeAnswer::text("late", FakeAnswer::kHeld)});
    service->setAnswers("/ok", {FakeAnswer::text("fine")});
    QElapsedTimer sinceTheCut;
    whenAsked([&] {
        cut.now();
        sinceTheCut.start();
        return true;
    });
    EXPECT_FALSE(connection.SendServingEvents("GET", url("/held"), timeOutSeconds, answer, cut));
    EXPECT_LT(sinceTheCut.elapsed(), timeOutSeconds * 1000 / 3) << "the cut waited for the time-out";
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_TRUE(connection.lastSendFailed());
    // The service sees its client go while it holds the answer.
    EXPECT_TRUE(testsupport::waitUntil([&] { return service->abandoned().size() == 1; }));
    service->release();

    // A cut is for good: nothing goes with it any more.
    EXPECT_FALSE(connection.SendServingEvents("GET", url("/ok"), 5, answer, cut));
    EXPECT_EQ(service->requests().size(), 1u);
    // Both forms go on with a cut of their own.
    URLConnection::Cut next;
    EXPECT_TRUE(connection.SendServingEvents("GET", url("/ok"), 5, answer, next));
    EXPECT_EQ(answer, "fine");
    EXPECT_EQ(connection.SendSync("GET", url("/ok"), 5), QStringLiteral("fine"));
}

TEST(URLConnectionIdle, ConnectionClosedByTheServerIsReplaced) {
    setenv("FAKE_KEY_SERVICE_IDLE_SECONDS", "0.3", 1);
    FakeKeyService shortIdle;
    unsetenv("FAKE_KEY_SERVICE_IDLE_SECONDS");
    shortIdle.exportSettings();
    shortIdle.setAnswers("/p", {FakeAnswer::text("one"), FakeAnswer::text("two")});
    const QString address = QString::fromStdString(shortIdle.baseUrl()) + QStringLiteral("/p");
    URLConnection connection;
    connection.SetRequestContent("a=1", "application/x-www-form-urlencoded");
    ASSERT_EQ(connection.SendSync("POST", address, 5), QStringLiteral("one"));
    const std::vector<int> first = connectionsTo(shortIdle.port());
    ASSERT_EQ(first.size(), 1u);
    // The service closes the idle connection.
    ASSERT_TRUE(testsupport::waitUntil([&] { return connectionsTo(shortIdle.port()).empty(); }));
    connection.SetRequestContent("a=2", "application/x-www-form-urlencoded");
    EXPECT_EQ(connection.SendSync("POST", address, 5), QStringLiteral("two"));
    EXPECT_FALSE(connection.lastSendFailed());
    EXPECT_NE(connectionsTo(shortIdle.port()), first);
    const auto seen = shortIdle.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "a=2");
}

}  // namespace
