#include "URLConnection.h"

#include "FakeKeyService.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <memory>

namespace {

class URLConnectionTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new FakeKeyService;
        service->exportSettings();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        service->exportSettings();
        service->clearAnswers();
        service->clearRequests();
    }
    static QString url(const char *path) { return QString::fromStdString(service->baseUrl()) + QLatin1String(path); }

    static FakeKeyService *service;
    URLConnection connection;
};

FakeKeyService *URLConnectionTest::service = nullptr;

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
    service->setAnswers("/slow", {FakeAnswer::text("late", 3000)});
    service->setAnswers("/ok", {FakeAnswer::text("fine")});

    EXPECT_EQ(connection.SendSync("GET", url("/drop"), 5), QString());
    EXPECT_TRUE(connection.lastSendFailed());

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(connection.SendSync("GET", url("/slow"), 1), QString());
    EXPECT_TRUE(connection.lastSendFailed());
    EXPECT_LT(clock.elapsed(), 2500);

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

}  // namespace
