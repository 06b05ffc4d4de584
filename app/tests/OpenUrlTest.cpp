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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// The process listening on the hand-over socket, as the kernel names it to a
// peer; 0 while nothing listens.
pid_t listenerPid() {
    const QByteArray path = QFile::encodeName(OpenUrlHandoff::socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(address.sun_path))) return 0;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        ucred cred{};
        socklen_t length = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) pid = cred.pid;
    }
    if (fd >= 0) ::close(fd);
    return pid;
}

// A start of `program` with a link, made as an opener makes it: standard
// input from /dev/null, standard output and error into one pipe that the test
// reads to its end, as an opener that collects the output of what it ran does.
class LinkRun {
public:
    LinkRun(const char *program, const char *link) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        char *argv[] = {const_cast<char *>(program), const_cast<char *>(link), nullptr};
        if (::posix_spawn(&fpid, program, &actions, nullptr, argv, environ) != 0) fpid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        foutput = fds[0];
        ::fcntl(foutput, F_SETFL, O_NONBLOCK);
    }
    ~LinkRun() {
        if (fpid > 0 && !fended) {
            ::kill(fpid, SIGKILL);
            ::waitpid(fpid, nullptr, 0);
        }
        if (foutput >= 0) ::close(foutput);
    }
    LinkRun(const LinkRun &) = delete;
    LinkRun &operator=(const LinkRun &) = delete;

    pid_t pid() const { return fpid; }
    // Whether it has ended (and is reaped: its process is gone).
    bool ended() {
        if (!fended && fpid > 0 && ::waitpid(fpid, &fstatus, WNOHANG) == fpid) fended = true;
        return fended;
    }
    // Its exit status, 128 + the signal that ended it, or -1 while it runs.
    int exitStatus() const {
        if (!fended) return -1;
        return WIFEXITED(fstatus) ? WEXITSTATUS(fstatus) : 128 + WTERMSIG(fstatus);
    }
    // Reads the output until no process holds the pipe's other end any more;
    // false when one still does after the deadline.
    bool readToEnd(std::string &text) {
        bool closed = false;
        const bool done = testsupport::waitUntil([&] {
            char buffer[512];
            ssize_t n;
            while ((n = ::read(foutput, buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
            return closed = n == 0;
        });
        return done && closed;
    }

private:
    pid_t fpid = -1;
    int foutput = -1;
    int fstatus = 0;
    bool fended = false;
};

// Starts from a link with no program running. The program that such a start
// launches outlives it: this process adopts it (as a subreaper) and ends it
// at the end of each case. The program is the copy of keyfetch that notes the
// texts of its media-id field (and never the one-time code) in `fieldLog`.
class LinkStart : public OpenUrlEvent {
protected:
    void SetUp() override {
        OpenUrlEvent::SetUp();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Requests go to a closed local port.
        qputenv("KEYFETCH_DIRECTORY_HOST", "127.0.0.1:1");
        qputenv("KEYFETCH_SHORTCODE_HOST", "127.0.0.1:1");
        qputenv("KEYFETCH_TEST_FIELD_LOG", QFile::encodeName(fieldLog));
    }
    void TearDown() override {
        for (const pid_t pid : adoptedPrograms()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        qunsetenv("KEYFETCH_TEST_FIELD_LOG");
        OpenUrlEvent::TearDown();
    }

    // This process's children that run a keyfetch program (or have ended and
    // wait to be reaped).
    static std::vector<pid_t> adoptedPrograms() {
        std::vector<pid_t> pids;
        DIR *proc = ::opendir("/proc");
        while (const dirent *entry = proc ? ::readdir(proc) : nullptr) {
            const QByteArray stat = qttest::readFile(QStringLiteral("/proc/%1/stat").arg(entry->d_name));
            // "pid (name) state ppid ..."
            const qsizetype open = stat.indexOf(" ("), close = stat.lastIndexOf(") ");
            if (open < 0 || close < open) continue;
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == ::getpid() &&
                stat.mid(open + 2, close - open - 2).startsWith("keyfetch"))
                pids.push_back(stat.left(open).toInt());
        }
        if (proc) ::closedir(proc);
        return pids;
    }

    // The lines "<pid> <text>" of the media-id field's texts, so far.
    QList<QByteArray> fieldTexts() const { return qttest::readFile(fieldLog).split('\n'); }
    bool fieldHeld(pid_t pid, const char *text) const {
        return fieldTexts().contains(QByteArray::number(pid) + ' ' + text);
    }

    qttest::TempFolder probe{"keyfetch-probe"};
    QString fieldLog = probe.filePath(QStringLiteral("mediaid"));
};

// The link holds the media id and the one-time code, and every local user
// reads the command lines in /proc. A start from a link launches the program
// with its name alone, hands the link over and ends, leaving its opener's
// output alone; the program goes on with the link in its window, and takes
// the next link as well.
TEST_F(LinkStart, EndsWhileTheProgramGoesOnWithTheLink) {
    LinkRun start(KEYFETCH_PROBE_PROGRAM, "zorvanel://mediaid=8675309&otp=Tq%2B4%209%25");
    ASSERT_GT(start.pid(), 0);
    pid_t program = 0;
    ASSERT_TRUE(qttest::waitFor([&] { return (program = listenerPid()) != 0; }));
    ASSERT_NE(program, start.pid()) << "the start became the program";
    // Not even an argument overwritten in place: the name alone.
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(program);
    const std::string launched = std::string(KEYFETCH_PROBE_PROGRAM) + '\0';
    EXPECT_EQ(qttest::readFile(cmdline).toStdString(), launched);

    ASSERT_TRUE(qttest::waitFor([&] { return start.ended(); }));
    EXPECT_EQ(start.exitStatus(), 0);
    std::string output;
    EXPECT_TRUE(start.readToEnd(output)) << "the program holds the opener's output";
    EXPECT_EQ(output, "");

    EXPECT_TRUE(testsupport::waitUntil([&] { return fieldHeld(program, "8675309"); }))
        << qttest::readFile(fieldLog).toStdString();
    EXPECT_EQ(::kill(program, 0), 0) << "the program ended";
    EXPECT_EQ(qttest::readFile(cmdline).toStdString(), launched);

    LinkRun next(KEYFETCH_PROBE_PROGRAM, "zorvanel:mediaid=777&otp=x");
    ASSERT_TRUE(qttest::waitFor([&] { return next.ended(); }));
    EXPECT_EQ(next.exitStatus(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fieldHeld(program, "777"); }));
    EXPECT_EQ(listenerPid(), program);
}

// Two starts from links at the same moment: one program comes up and takes
// both links; no other one shows a window.
TEST_F(LinkStart, TwoAtOnceBringUpOneProgram) {
    LinkRun first(KEYFETCH_PROBE_PROGRAM, "zorvanel:mediaid=1111&otp=a");
    LinkRun second(KEYFETCH_PROBE_PROGRAM, "zorvanel:mediaid=2222&otp=b");
    ASSERT_TRUE(qttest::waitFor([&] { return first.ended() && second.ended(); }));
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_EQ(second.exitStatus(), 0);
    const pid_t program = listenerPid();
    ASSERT_NE(program, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fieldHeld(program, "1111") && fieldHeld(program, "2222"); }))
        << qttest::readFile(fieldLog).toStdString();
    for (const QByteArray &line : fieldTexts()) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith(QByteArray::number(program) + ' ')) << line.toStdString();
        }
    }
}

// The command lines of every process, as any local user reads them, that
// hold `text`: "<pid>: <command line>" each.
std::vector<std::string> commandLinesHolding(const std::string &text) {
    std::vector<std::string> found;
    DIR *proc = ::opendir("/proc");
    while (const dirent *entry = proc ? ::readdir(proc) : nullptr) {
        std::string line = qttest::readFile(QStringLiteral("/proc/%1/cmdline").arg(entry->d_name)).toStdString();
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(std::string(entry->d_name) + ": " + line);
    }
    if (proc) ::closedir(proc);
    return found;
}

// No private work folder can be had (no runtime folder, and a file where the
// cache folder should be made), so no hand-over either. The start from a
// link still ends at once with 0, leaving its opener's output alone; the
// program comes up with its name alone on its command line and without the
// link (it says in its window what to change), and no command line holds
// the link.
TEST_F(LinkStart, WithoutAPrivateFolderLaunchesTheProgramWithoutTheLink) {
    qunsetenv("XDG_RUNTIME_DIR");
    qttest::writeFile(probe.filePath(QStringLiteral("file")), "in the way");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(probe.filePath(QStringLiteral("file/cache"))));
    ASSERT_EQ(OpenUrlHandoff::socketPath(), QString());

    LinkRun start(KEYFETCH_PROBE_PROGRAM, "zorvanel:mediaid=5551212&otp=Zq9w");
    ASSERT_GT(start.pid(), 0);
    ASSERT_TRUE(qttest::waitFor([&] { return start.ended(); })) << "the start stayed in the foreground";
    EXPECT_EQ(start.exitStatus(), 0);
    std::string output;
    EXPECT_TRUE(start.readToEnd(output)) << "the program holds the opener's output";
    EXPECT_EQ(output, "");

    // Launched before the start ended: this process has adopted it.
    const std::vector<pid_t> programs = adoptedPrograms();
    ASSERT_EQ(programs.size(), 1u) << "no program, or more than one, came up";
    const pid_t program = programs.front();
    EXPECT_EQ(qttest::readFile(QStringLiteral("/proc/%1/cmdline").arg(program)).toStdString(),
              std::string(KEYFETCH_PROBE_PROGRAM) + '\0');
    // Its window is up (the field's first text is noted), without the link.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fieldHeld(program, ""); }))
        << qttest::readFile(fieldLog).toStdString();
    for (const char *secret : {"5551212", "Zq9w"}) {
        EXPECT_EQ(commandLinesHolding(secret), std::vector<std::string>()) << secret;
        EXPECT_FALSE(qttest::readFile(fieldLog).contains(secret)) << secret;
    }
    EXPECT_EQ(::kill(program, 0), 0) << "the program ended";
}

// The program it launches cannot start (here: no window system to be had):
// the start says so in one line and ends with status 1.
TEST_F(LinkStart, SaysWhenTheProgramCannotStart) {
    // No core file of the aborted program, wherever the system puts one.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const rlimit noCore{0, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "no-such-platform");
    LinkRun start(KEYFETCH_PROGRAM, "zorvanel:mediaid=1&otp=2");
    qputenv("QT_QPA_PLATFORM", platform);
    ::setrlimit(RLIMIT_CORE, &core);

    ASSERT_TRUE(qttest::waitFor([&] { return start.ended(); }));
    EXPECT_EQ(start.exitStatus(), 1);
    std::string output;
    EXPECT_TRUE(start.readToEnd(output));
    EXPECT_EQ(output, "keyfetch: keyfetch ended before it took the link (signal " + std::to_string(SIGABRT) + ").\n");
    EXPECT_EQ(listenerPid(), 0);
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
// reaches the first during that wait (its events are served meanwhile), and
// no second program came up.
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
    EXPECT_EQ(received, QStringList{QStringLiteral("zorvanel://mediaid=777&otp=x")});
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 1);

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
                    case OpenUrlHandoff::Start::Failed:
                    case OpenUrlHandoff::Start::Launched: ++failed; break;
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
    // it come up, its requests go to a closed local port.) While it waits
    // for the answer, its command line shows the link's bytes overwritten.
    qputenv("KEYFETCH_DIRECTORY_HOST", "127.0.0.1:1");
    qputenv("KEYFETCH_SHORTCODE_HOST", "127.0.0.1:1");
    const char *link = "zorvanel:mediaid=2&otp=Tq4";
    LinkRun start(KEYFETCH_PROGRAM, link);
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(start.pid());
    const std::string wiped = std::string(KEYFETCH_PROGRAM) + '\0' + std::string(std::strlen(link) + 1, '\0');
    EXPECT_TRUE(qttest::waitFor([&] { return qttest::readFile(cmdline).toStdString() == wiped; }))
        << "the link stayed on the command line";
    ASSERT_TRUE(qttest::waitFor([&] { return start.ended(); }));
    EXPECT_EQ(start.exitStatus(), 1);
    std::string output;
    EXPECT_TRUE(start.readToEnd(output));
    EXPECT_EQ(output, "keyfetch: keyfetch is already running and did not take the link.\n");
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

// Another local user reaches the socket (the test opens the folders to be
// crossed and the socket to be written by every user, which the program
// never does): the server refuses the connection for the peer's user and
// takes no link from it, while a peer of this user is served still.
TEST_F(OpenUrlEvent, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    OpenUrlHandoff server;
    ASSERT_TRUE(server.listen());
    QStringList received;
    QObject::connect(&server, &OpenUrlHandoff::received, [&](const QString &url) { received << url; });
    const QByteArray socketPath = QFile::encodeName(OpenUrlHandoff::socketPath());
    const QStringList folders = {runtime.path(), runtime.path() + QStringLiteral("/keyfetch")};
    for (const QString &folder : folders) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.constData(), 0666), 0);

    // "connected" once the connection is made, then what came back.
    const testsupport::ProgramRun peer = testsupport::runInChild([&](int output) {
        const gid_t none = 65534;
        if (::setgroups(1, &none) != 0 || ::setresgid(none, none, none) != 0 || ::setresuid(none, none, none) != 0)
            return 2;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return 3;
        (void)!::write(output, "connected ", 10);
        const char link[] = "zorvanel:mediaid=6500&otp=other\n";
        (void)::send(fd, link, sizeof link - 1, MSG_NOSIGNAL);
        char reply[8];
        ssize_t n;
        while ((n = ::recv(fd, reply, sizeof reply, 0)) > 0) (void)!::write(output, reply, size_t(n));
        return 0;
    });
    ASSERT_EQ(peer.exitStatus, 0) << peer.how();
    EXPECT_EQ(peer.out, "connected ");

    // Private again (a start looks for the socket only in a private folder):
    // a link of this user, handed over after it, is the only one taken.
    for (const QString &folder : folders) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(socketPath.constData(), 0600), 0);
    std::atomic<bool> sent{false};
    std::thread client([&] {
        sent = OpenUrlHandoff::sendToRunning(QStringLiteral("zorvanel:mediaid=1")) == OpenUrlHandoff::Send::Delivered;
    });
    EXPECT_TRUE(qttest::waitFor([&] { return !received.isEmpty(); }));
    client.join();
    EXPECT_TRUE(sent);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{QStringLiteral("zorvanel:mediaid=1")});
}

// The other end: a listener of another user at the socket's place (bound
// by this process, listening as that user, as the kernel names the peer
// from then on) is never sent the link.
TEST_F(OpenUrlEvent, SendsNoLinkToAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    const QByteArray socketPath = QFile::encodeName(OpenUrlHandoff::socketPath());
    ASSERT_FALSE(socketPath.isEmpty());
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    // "ready" once it listens, then what a connection brought it.
    const pid_t listener = testsupport::startChild([&] {
        ::close(channel[0]);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const gid_t none = 65534;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::setgroups(1, &none) != 0 || ::setresgid(none, none, none) != 0 || ::setresuid(none, none, none) != 0 ||
            ::listen(fd, 1) != 0)
            return 2;
        (void)!::write(channel[1], "ready ", 6);
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, int(testsupport::deadline().count())) != 1) return 3;
        const int peer = ::accept(fd, nullptr, nullptr);
        char bytes[256];
        ssize_t n;
        while (peer >= 0 && (n = ::recv(peer, bytes, sizeof bytes, 0)) > 0) {
            (void)!::write(channel[1], bytes, size_t(n));
            if (std::memchr(bytes, '\n', size_t(n))) break;
        }
        return 0;
    });
    ::close(channel[1]);
    ASSERT_GT(listener, 0);
    char ready[6] = {};
    ASSERT_EQ(::read(channel[0], ready, sizeof ready), ssize_t(sizeof ready));

    EXPECT_EQ(OpenUrlHandoff::sendToRunning(QStringLiteral("zorvanel:mediaid=6500&otp=mine")),
              OpenUrlHandoff::Send::NotDelivered);
    const testsupport::ProgramRun run = testsupport::waitForChild(listener, testsupport::deadline(), channel[0]);
    EXPECT_EQ(run.exitStatus, 0) << run.how();
    EXPECT_EQ(run.out, "") << "the link reached another user";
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
