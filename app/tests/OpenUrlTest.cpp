#include "App.h"
#include "OpenUrlHandoff.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QLocalSocket>
#include <QProcess>

#include <thread>

#include <sys/stat.h>

namespace {

struct UrlCase {
    const char *name;
    const char *url;
    const char *mediaid;  // nullptr: field left as it was
    const char *otp;
};

const UrlCase urlCases[] = {
    {"scheme and both items", "zorvanel://mediaid=M1&otp=O1", "M1", "O1"},
    {"single item", "zorvanel:mediaid=M1", "M1", nullptr},
    {"name case ignored", "zorvanel:MEDIAID=M1&OtP=x", "M1", "x"},
    {"empty value empties", "zorvanel:mediaid=", "", nullptr},
    {"two equals ignored", "zorvanel:mediaid=a=b", nullptr, nullptr},
    {"no equals ignored", "zorvanel:mediaid", nullptr, nullptr},
    {"last one wins", "zorvanel:otp=A&otp=B", nullptr, "B"},
    {"encoded ampersand splits", "zorvanel:mediaid=a%26otp=c", "a", "c"},
    {"slashes dropped", "zorvanel://mediaid=a/b%2Fc/", "abc", nullptr},
    {"colon starts a new piece", "zorvanel:mediaid=a:otp=b", "a", "b"},
    {"question mark joins the name", "zorvanel:?mediaid=a&otp=b", nullptr, "b"},
    {"no colon", "mediaid=a&otp=b", nullptr, nullptr},
    {"utf-8 decoded", "zorvanel:mediaid=M%C3%A9dia", "Média", nullptr},
    {"bad escape kept", "zorvanel:otp=%zz%4", nullptr, "%zz%4"},
};

class OpenUrlTable : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrlTable, Row) {
    const UrlCase &c = GetParam();
    const App::OpenUrlItems items = App::parseOpenUrl(QString::fromUtf8(c.url));
    EXPECT_EQ(items.mediaid.has_value(), c.mediaid != nullptr);
    if (c.mediaid && items.mediaid) {
        EXPECT_EQ(*items.mediaid, QString::fromUtf8(c.mediaid));
    }
    EXPECT_EQ(items.otp.has_value(), c.otp != nullptr);
    if (c.otp && items.otp) {
        EXPECT_EQ(*items.otp, QString::fromUtf8(c.otp));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenUrlTable, testing::ValuesIn(urlCases),
                         [](const testing::TestParamInfo<UrlCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

class OpenUrlEvent : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    QTemporaryDir runtime;
};

TEST_F(OpenUrlEvent, FillsTheFieldsAndStartsNothing) {
    Window1 &w = open();
    auto *app = qobject_cast<App *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    w.mediaid->setText(QStringLiteral("keep"));
    EXPECT_FALSE(app->Event_HandleAppleEvent(QStringLiteral("zorvanel:mediaid=X"), QStringLiteral("aevt"),
                                             QStringLiteral("GURL")));
    EXPECT_EQ(w.mediaid->text(), QStringLiteral("keep"));
    // Fields are filled even while disabled; OK follows the usual rule.
    EXPECT_TRUE(app->Event_HandleAppleEvent(QStringLiteral("zorvanel://mediaid=M&otp=O"), QStringLiteral("gurl"),
                                            QString()));
    EXPECT_EQ(w.mediaid->text(), QStringLiteral("M"));
    EXPECT_EQ(w.otp->text(), QStringLiteral("O"));
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    w.fmythread->setetape(etapeIdle);
    w.enabledisablerequest(true);
    EXPECT_TRUE(w.PushButtonok->isEnabled());
    EXPECT_TRUE(app->Event_HandleAppleEvent(QStringLiteral("zorvanel:otp="), QStringLiteral("GURL"), QString()));
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
    EXPECT_EQ(w.fmythread->fcompteur.load(), 0);
}

TEST_F(OpenUrlEvent, SocketStaysPrivate) {
    EXPECT_EQ(OpenUrlHandoff::socketPath(), runtime.path() + QStringLiteral("/keyfetch.sock"));
    // A runtime folder that others may enter is not used.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
    EXPECT_NE(OpenUrlHandoff::socketPath(), runtime.path() + QStringLiteral("/keyfetch.sock"));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(OpenUrlHandoff::socketPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Too long a URL is refused by the sender.
    EXPECT_FALSE(OpenUrlHandoff::sendToRunning(QString(OpenUrlHandoff::maxMessageBytes + 1, QLatin1Char('a'))));
}

TEST_F(OpenUrlEvent, SecondStartHandsItsUrlOver) {
    Window1 &w = open();
    auto *app = qobject_cast<App *>(QCoreApplication::instance());
    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    QObject::connect(&server, &OpenUrlHandoff::received, app, [app](const QString &url) {
        app->Event_HandleAppleEvent(url, QStringLiteral("GURL"), QStringLiteral("GURL"));
    });

    // The real program, started a second time with a link.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(KEYFETCH_PROGRAM), {QStringLiteral("zorvanel://mediaid=654321&otp=s%20cret")});
    QElapsedTimer timer;
    timer.start();
    while (second.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.waitForFinished(10);
    }
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    while (w.mediaid->text().isEmpty() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(w.mediaid->text(), QStringLiteral("654321"));
    EXPECT_EQ(w.otp->text(), QStringLiteral("s cret"));
}

TEST_F(OpenUrlEvent, ServerDropsSilentAndOversizedPeers) {
    Window1 &w = open();
    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    int received = 0;
    QObject::connect(&server, &OpenUrlHandoff::received, [&](const QString &) { ++received; });
    QLocalSocket big;
    big.connectToServer(OpenUrlHandoff::socketPath());
    ASSERT_TRUE(big.waitForConnected(2000));
    big.write(QByteArray(OpenUrlHandoff::maxMessageBytes + 100, 'a') + "\n");
    big.flush();
    QElapsedTimer timer;
    timer.start();
    while (big.state() != QLocalSocket::UnconnectedState && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(big.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(received, 0);
    // The server still serves the next one.
    bool sent = false;
    std::thread client([&] { sent = OpenUrlHandoff::sendToRunning(QStringLiteral("zorvanel:mediaid=1")); });
    while (received == 0 && timer.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, 1);
    (void)w;
}

}  // namespace
