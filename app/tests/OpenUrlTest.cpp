#include "App.h"
#include "FakeKeyService.h"
#include "OpenUrlHandoff.h"
#include "URLConnection.h"
#include "WindowFixture.h"
#include "getinstallationcode.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QLocalSocket>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

class OpenUrlEvent : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    }
    qttest::TempFolder runtime{"keyfetch-runtime"};
    qttest::TempFolder cache{"keyfetch-cache"};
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
    EXPECT_TRUE(
        app->Event_HandleAppleEvent(QStringLiteral("zorvanel://mediaid=M&otp=O"), QStringLiteral("gurl"), QString()));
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
    EXPECT_EQ(OpenUrlHandoff::socketPath(), runtime.path() + QStringLiteral("/keyfetch/keyfetch.sock"));
    // A runtime folder that others may enter is not used.
    QFile::setPermissions(runtime.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(OpenUrlHandoff::socketPath(), cache.path() + QStringLiteral("/keyfetch/keyfetch.sock"));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(OpenUrlHandoff::socketPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Too long a URL is refused by the sender.
    EXPECT_EQ(OpenUrlHandoff::sendToRunning(QString(OpenUrlHandoff::maxMessageBytes + 1, QLatin1Char('a'))),
              OpenUrlHandoff::Send::NotDelivered);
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
    ASSERT_TRUE(qttest::waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(qttest::waitFor([&] { return !w.mediaid->text().isEmpty(); }));
    EXPECT_EQ(w.mediaid->text(), QStringLiteral("654321"));
    EXPECT_EQ(w.otp->text(), QStringLiteral("s cret"));
}

// The link a program was started with holds the media id and the one-time
// code: once read, it is no longer on the command line that every local user
// reads in /proc.
TEST_F(OpenUrlEvent, LinkDoesNotStayOnTheCommandLine) {
    qputenv("KEYFETCH_DIRECTORY_HOST", "127.0.0.1:1");
    qputenv("KEYFETCH_SHORTCODE_HOST", "127.0.0.1:1");
    QProcess program;
    program.start(QStringLiteral(KEYFETCH_PROGRAM), {QStringLiteral("zorvanel://mediaid=00421%2B7&otp=Tq%2B4%209%25")});
    ASSERT_TRUE(program.waitForStarted());
    // The socket comes up once the link has been read.
    const QString socket = runtime.path() + QStringLiteral("/keyfetch/keyfetch.sock");
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(socket) && program.state() == QProcess::Running && timer.elapsed() < qttest::deadlineMs())
        program.waitForFinished(20);
    ASSERT_TRUE(QFile::exists(socket));
    const QByteArray cmdline = qttest::readFile("/proc/" + QString::number(program.processId()) + "/cmdline");
    program.kill();
    program.waitForFinished();
    EXPECT_TRUE(cmdline.startsWith(KEYFETCH_PROGRAM)) << cmdline.toStdString();
    for (const char *secret : {"00421", "Tq", "mediaid", "otp"})
        EXPECT_FALSE(cmdline.contains(secret)) << secret;
}

// Runs the real program with one argument; its exit status (128 + the signal
// that ended it), or -1 when it was still running after the plain deadline
// (it is killed then).
int runKeyfetch(const char *argument) {
    const testsupport::ProgramRun run = testsupport::runProgram({KEYFETCH_PROGRAM, argument});
    if (run.timedOut) return -1;
    return run.exitStatus >= 0 ? run.exitStatus : 128 + run.signal;
}

// While the first instance waits in the code dialog's request (held by the
// service), a second `keyfetch URL` hands its URL over and exits 0; the URL
// reaches the first once it is free, and no second program came up.
TEST_F(OpenUrlEvent, SecondStartWhileTheFirstIsBusyHandsOver) {
    FakeKeyService service;
    service.exportSettings();
    const std::string longCode = "<errno>0</errno><stringToDisplay>" +
                                 FakeKeyService::base64("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8") +
                                 "</stringToDisplay>";
    service.setAnswers(FakeKeyService::kLongCodePath, {FakeAnswer::text(longCode, FakeAnswer::kHeld)});

    OpenUrlHandoff first;
    ASSERT_EQ(first.start(QString()), OpenUrlHandoff::Start::First);
    QStringList received;
    QObject::connect(&first, &OpenUrlHandoff::received, [&](const QString &url) { received << url; });
    first.serve();

    URLConnection connection;
    mythread worker(connection);
    worker.fmediaid = QStringLiteral("0042");
    QLabel target;
    getinstallationcode dialog(worker, connection, target);
    dialog.codedinstallation()->setText(QStringLiteral("AB12"));

    std::atomic<bool> firstBusy{true};
    int secondStatus = -3;
    bool secondEndedWhileBusy = false;
    // The first's request is held until the second has ended.
    std::thread second([&] {
        if (service.waitForRequests(1)) {
            secondStatus = runKeyfetch("zorvanel://mediaid=777&otp=x");
            secondEndedWhileBusy = firstBusy.load();
        }
        service.release();
    });
    dialog.PushButton1()->click();  // waits for the held answer
    firstBusy = false;
    second.join();
    EXPECT_EQ(target.text(), QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8"));
    EXPECT_EQ(secondStatus, 0);
    EXPECT_TRUE(secondEndedWhileBusy);
    EXPECT_TRUE(received.isEmpty());  // queued until the first is free
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{QStringLiteral("zorvanel://mediaid=777&otp=x")});

    // One program: the second made no request of its own and the socket is
    // still the first's.
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(OpenUrlHandoff::sendToRunning(QStringLiteral("zorvanel:mediaid=3")), OpenUrlHandoff::Send::Delivered);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 2);
}

// Starts at the same moment elect exactly one running instance; the others
// hand their URL to it. The race is run again until a round has had starts
// that only the lock kept apart (one waited for another's lock), so that a
// missing lock cannot go unnoticed.
TEST_F(OpenUrlEvent, SimultaneousStartsElectOne) {
    constexpr int starts = 8;
    constexpr int maxRounds = 2000;
    int round = 0, lockWaits = 0;
    for (; round < maxRounds && lockWaits == 0; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<OpenUrlHandoff>> handoffs;
        for (int i = 0; i < starts; ++i) handoffs.push_back(std::make_unique<OpenUrlHandoff>());
        std::atomic<int> firsts{0}, handedOver{0}, failed{0}, ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < starts; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go) std::this_thread::yield();
                switch (handoffs[size_t(i)]->start(QStringLiteral("zorvanel:mediaid=%1").arg(i))) {
                    case OpenUrlHandoff::Start::First:
                        ++firsts;
                        handoffs[size_t(i)]->serve();
                        break;
                    case OpenUrlHandoff::Start::HandedOver: ++handedOver; break;
                    case OpenUrlHandoff::Start::Failed: ++failed; break;
                }
            });
        }
        while (ready < starts) std::this_thread::yield();
        go = true;
        for (std::thread &thread : threads) thread.join();
        ASSERT_EQ(firsts.load(), 1);
        ASSERT_EQ(handedOver.load(), starts - 1);
        ASSERT_EQ(failed.load(), 0);
        for (const auto &handoff : handoffs) lockWaits += handoff->lockWaits();
        QCoreApplication::processEvents();
    }
    EXPECT_GT(lockWaits, 0) << "no round of " << round << " needed the lock";
}

// A socket file left by a killed instance is taken over; a listener that
// does not answer is never pushed aside.
TEST_F(OpenUrlEvent, TakesOverOnlyWhenNothingListens) {
    const QByteArray path = QFile::encodeName(OpenUrlHandoff::socketPath());
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);  // the file stays, nothing listens
    }
    {
        OpenUrlHandoff stale;
        EXPECT_EQ(stale.start(QStringLiteral("zorvanel:mediaid=1")), OpenUrlHandoff::Start::First);
    }

    OpenUrlHandoff silent;  // running, but not answering yet
    ASSERT_EQ(silent.start(QString()), OpenUrlHandoff::Start::First);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    // The real program: it ends with status 1 and does not come up. (Should
    // it come up, its requests go to a closed local port.)
    qputenv("KEYFETCH_DIRECTORY_HOST", "127.0.0.1:1");
    qputenv("KEYFETCH_SHORTCODE_HOST", "127.0.0.1:1");
    EXPECT_EQ(runKeyfetch("zorvanel:mediaid=2"), 1);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Once it serves, the next start hands over.
    QStringList received;
    QObject::connect(&silent, &OpenUrlHandoff::received, [&](const QString &url) { received << url; });
    silent.serve();
    EXPECT_EQ(OpenUrlHandoff().start(QStringLiteral("zorvanel:mediaid=3")), OpenUrlHandoff::Start::HandedOver);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.contains(QStringLiteral("zorvanel:mediaid=3")));
}

TEST_F(OpenUrlEvent, ServerDropsSilentAndOversizedPeers) {
    Window1 &w = open();
    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    int received = 0;
    QObject::connect(&server, &OpenUrlHandoff::received, [&](const QString &) { ++received; });
    QLocalSocket big;
    big.connectToServer(OpenUrlHandoff::socketPath());
    ASSERT_TRUE(big.waitForConnected(qttest::deadlineMs()));
    big.write(QByteArray(OpenUrlHandoff::maxMessageBytes + 100, 'a') + "\n");
    big.flush();
    EXPECT_TRUE(qttest::waitFor([&] { return big.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(received, 0);
    // The server still serves the next one.
    bool sent = false;
    std::thread client([&] {
        sent = OpenUrlHandoff::sendToRunning(QStringLiteral("zorvanel:mediaid=1")) == OpenUrlHandoff::Send::Delivered;
    });
    EXPECT_TRUE(qttest::waitFor([&] { return received > 0; }));
    client.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, 1);
    (void)w;
}

}  // namespace
