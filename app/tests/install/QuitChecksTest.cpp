// Each check of the program's end, in a run where it alone can stop what
// comes next. For the worker's checks, the HTTP client is a stand-in that
// records every request and cannot be cut, and the row begins the end at one
// moment of a stage; from then on nothing new may begin: no request, no file
// in the work folder, no run of the cipher tool, no status or log line.
// Without the check of its row, something comes through. The HTTP client's
// own check is judged with no worker in the way. The end is for good in a
// process, so every run has a process of its own.
#include "InstallTestSupport.h"
#include "URLConnection.h"
#include "worker/Quitting.h"
#include "worker/ThreadEtape.h"
#include "worker/WorkFolder.h"
#include "worker/mythread.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace installtest;

namespace {

// What a run did, in order: "request PATH FORM", "status TEXT", "log TEXT",
// then "quit" when the end began, and after it what the end did not stop:
// also "file NAME" (made in the work folder) and "tool run".
class Journal {
public:
    Journal(const std::string &quitAt, QString workFolder, std::string toolRuns)
        : fquitat(quitAt), fworkfolder(std::move(workFolder)), ftoolruns(std::move(toolRuns)) {}
    ~Journal() {
        if (fwatch >= 0) ::close(fwatch);
    }

    // Notes an event; the end begins right after the row's one.
    void note(const std::string &event) {
        fevents.push_back(event);
        if (!fquit && std::regex_search(event, fquitat)) beginTheEnd();
    }

    // Every event, and what the end let through.
    std::string text() {
        if (fquit) {
            for (int run = toolRuns(); run > fruns; --run) fevents.push_back("tool run");
            char buffer[4096] __attribute__((aligned(__alignof__(inotify_event))));
            ssize_t n;
            while (fwatch >= 0 && (n = ::read(fwatch, buffer, sizeof buffer)) > 0) {
                for (char *at = buffer; at < buffer + n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    fevents.push_back(std::string("file ") + (event->len ? event->name : ""));
                    at += sizeof(inotify_event) + event->len;
                }
            }
        }
        std::string all;
        for (const std::string &event : fevents) all += event + '\n';
        return all;
    }

private:
    void beginTheEnd() {
        fquit = true;
        fevents.push_back("quit");
        fruns = toolRuns();
        fwatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fwatch, QFile::encodeName(fworkfolder).constData(), IN_CREATE | IN_MOVED_TO);
        // As the program's end begins it.
        Quitting::begin();
    }
    int toolRuns() const {
        const std::string runs = testsupport::readFile(ftoolruns);
        return int(std::count(runs.begin(), runs.end(), '\n'));
    }

    const std::regex fquitat;
    const QString fworkfolder;
    const std::string ftoolruns;
    std::vector<std::string> fevents;
    bool fquit = false;
    int fruns = 0;
    int fwatch = -1;
};

// Answers every request at once from its table (by the address's path; an
// empty answer is a failed transfer), never looks at the end, and notes each
// request once its answer is in.
class RecordingClient : public URLConnection {
public:
    RecordingClient(Journal &journal, std::map<std::string, std::string> answers)
        : fjournal(journal), fanswers(std::move(answers)) {}

    void SetRequestContent(const QByteArray &body, const QString &) override { fbody = body.toStdString(); }
    QString SendSync(const QString &method, const QString &url, int timeoutSeconds, Connection connection) override {
        QByteArray answer;
        SendSyncBytes(method, url, timeoutSeconds, answer, connection);
        return QString::fromUtf8(answer);
    }
    bool SendSyncBytes(const QString &method, const QString &url, int, QByteArray &answer, Connection) override {
        const QUrl address(url);
        const std::string path = address.path().toStdString();
        answer = QByteArray::fromStdString(fanswers[path]);
        flastsendfailed = answer.isEmpty();
        fjournal.note("request " + path + ' ' + (method == "POST" ? fbody : address.query().toStdString()));
        fbody.clear();
        return !answer.isEmpty();
    }

private:
    Journal &fjournal;
    std::map<std::string, std::string> fanswers;
    std::string fbody;
};

class JournaledWorker : public mythread {
public:
    JournaledWorker(URLConnection &connection, Journal &journal) : mythread(connection), fjournal(journal) {}
    void pushtolog(const QString &text) override {
        fjournal.note("log " + text.toStdString());
        mythread::pushtolog(text);
    }
    void pushtostatus(const QString &text) override {
        fjournal.note("status " + text.toStdString());
        mythread::pushtostatus(text);
    }

private:
    Journal &fjournal;
};

const std::string kDirectoryPath = "/sorvantisgetservice/getsorvantis2service.php";
const std::string kFragmentPath = "/keys/getSliceMAD.php";

std::string keyFile(const std::string &keyid, const std::string &name, int fragments) {
    return "<FILE><KEYID>" + keyid + "</KEYID><TYPE>2</TYPE><FILENAME>" + name + "</FILENAME><FRAGQTE>" +
           std::to_string(fragments) + "</FRAGQTE><ENCTYPE>0</ENCTYPE></FILE>";
}

std::string slices(const std::string &files, int keys, int sleepSeconds) {
    return "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><NBKEYS>" + std::to_string(keys) + "</NBKEYS><SLEEPBETWEENFRAG>" +
           std::to_string(sleepSeconds) + "</SLEEPBETWEENFRAG><FILES>" + files + "</FILES>";
}

const std::string kFragment = "<ERR>0</ERR><PAYLOAD>" + FakeKeyService::base64("fragment") + "</PAYLOAD>";
const std::string kTwoKeys = slices(keyFile("K1", "k1.226", 1) + keyFile("K2", "k2.226", 1), 2, 0);

struct QuitRow {
    const char *name;
    std::vector<qint64> stages;  // run one after the other
    std::string slices;          // the download stage's description
    std::string fragment;        // the answer to every fragment request ("": the transfer fails)
    bool debug;
    const char *quitAt;  // the event after which the end begins
};

const QuitRow quitRows[] = {
    // Before a stage (mythread's run): the directory came, the provision request must not go.
    {"BetweenTwoStages", {etapeGetServices, etapeGetMad}, "", kFragment, false, "^request /sorvantis"},
    // Before a key (the download loop): the first key is installed.
    {"BetweenTwoKeys", {etapeGetSlices}, kTwoKeys, kFragment, true, "^log commande "},
    // Before a key's file (the work folder's files): the second key is announced.
    {"BeforeAKeyFile", {etapeGetSlices}, kTwoKeys, kFragment, true, "^log Téléchargement de la clef k2"},
    // Before a fragment: the first fragment's answer came.
    {"BetweenTwoFragments",
     {etapeGetSlices},
     slices(keyFile("K1", "k1.226", 3), 1, 0),
     kFragment,
     true,
     "^request /keys/getSliceMAD\\.php .*&fragnum=1&"},
    // Before another attempt at a fragment: the first one failed.
    {"BetweenTwoAttempts",
     {etapeGetSlices},
     slices(keyFile("K1", "k1.226", 1), 1, 0),
     "",
     true,
     "^log Erreur téléchargement, retentative"},
    // In the pause after a key's last fragment: the key must not be installed.
    {"DuringThePause", {etapeGetSlices}, slices(keyFile("K1", "k1.226", 1), 1, 6), kFragment, true, "^status Attente"},
    // Before the tool's run (the key installer): the key is announced.
    {"BeforeTheToolRun",
     {etapeGetSlices},
     slices(keyFile("K1", "k1.226", 1), 1, 0),
     kFragment,
     false,
     "^log Installation de la clef : k1"},
};

void PrintTo(const QuitRow &row, std::ostream *out) { *out << row.name; }

class QuitCheck : public ::testing::TestWithParam<QuitRow> {};

TEST_P(QuitCheck, NothingNewBeginsAfterTheQuit) {
    const QuitRow &row = GetParam();
    Folders folders;
    // A cipher tool that notes its runs and succeeds.
    const QString tool = folders.tmp() + "/tool", runs = folders.tmp() + "/runs";
    writeFile(tool, "#!/bin/sh\necho run >> '" + QFile::encodeName(runs) + "'\nexec cat > /dev/null\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("KEYFETCH_AESUTILITY", QFile::encodeName(tool));

    const testsupport::ProgramRun run = testsupport::runInChild([&](int output) {
        Journal journal(row.quitAt, WorkFolder::ensure(), runs.toStdString());
        RecordingClient client(journal, {{kDirectoryPath,
                                          "<madservice><url>https://mad.test/mad/</url></madservice>"
                                          "<dematserveurs><nbkeyserveurs>1</nbkeyserveurs><keyserveur>"
                                          "<url>https://keys.test/keys/</url></keyserveur>"
                                          "</dematserveurs>"},
                                         {"/mad/mediamadotp/getMadFromOTP.php", "<ERR>10</ERR>"},
                                         {kFragmentPath, row.fragment}});
        JournaledWorker worker(client, journal);
        worker.fdebug = row.debug;
        worker.fumid = "U";
        worker.fmediaid = "0042";
        worker.fotp = SecretText::copyOf("otp");
        worker.finstallcode = SecretText::copyOf(kCode);
        worker.furl = {"https://keys.test/keys/"};
        worker.fxmlslices = QString::fromStdString(row.slices);
        for (const qint64 stage : row.stages) {
            worker.setetape(stage);
            worker.Event_Run();
        }
        const std::string text = journal.text();
        return ::write(output, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.how();

    std::vector<std::string> before, after;
    std::istringstream lines(run.out);
    bool quit = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "quit")
            quit = true;
        else
            (quit ? after : before).push_back(line);
    }
    ASSERT_TRUE(quit) << "the moment never came:\n" << run.out;
    EXPECT_EQ(after, std::vector<std::string>()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitCheck, ::testing::ValuesIn(quitRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A listener on 127.0.0.1 (port chosen by the system, returned in `port`);
// -1 when none can be made.
int loopbackListener(int &port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A connection to 127.0.0.1:port; -1 when it cannot be made.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

int portOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return got == 0 ? ntohs(address.sin_port) : -1;
}

// Passes bytes both ways between a and b until one of them ends.
void passOn(int a, int b) {
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(ends, 2, -1) < 0) return;
        for (int from = 0; from < 2; ++from) {
            if (ends[from].revents == 0) continue;
            const ssize_t n = ::read(ends[from].fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t more = ::write(ends[1 - from].fd, buffer + sent, size_t(n - sent));
                if (more <= 0) return;
                sent += more;
            }
        }
    }
}

// The HTTP client's own checks, with no worker in the way: once the end has
// begun, a request is not even begun. The server is a listener of the test's
// own on 127.0.0.1 that never accepts: a connection would wait in its queue,
// whether or not a request followed on it. (The check before the transfer
// and the transfer's progress callback each keep the connection from being
// made: libcurl calls the callback before it opens a socket. The tests
// after this one take the checks one at a time.)
TEST(QuitCheckOfTheClient, NoConnectionOnceTheEndHasBegun) {
    const testsupport::ProgramRun run = testsupport::runInChild([](int output) {
        int port = 0;
        const int listener = loopbackListener(port);
        if (listener < 0) return 2;
        Quitting::begin();
        URLConnection connection;
        const QString answer =
            connection.SendSync("GET", QStringLiteral("https://127.0.0.1:%1/sorvantisgetservice/").arg(port), 10);
        pollfd waiting{listener, POLLIN, 0};
        const std::string seen = std::string(::poll(&waiting, 1, 0) == 1 ? "connection" : "nothing") +
                                 (connection.lastSendFailed() ? " failed" : " answered") +
                                 (answer.isEmpty() ? "" : " with an answer");
        return ::write(output, seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.how();
    EXPECT_EQ(run.out, "nothing failed");
}

// The same client with its transfers left uncut by the end: once the
// progress callback cannot act, the check before a request, the one before
// sending on a connection and the wait of the form that serves events are
// each alone in their test.
class UncutClient : public URLConnection {
public:
    UncutClient() { fcutattheend = false; }
};

// The two ways to send a request: both go through the same checks.
struct ClientForm {
    const char *name;
    bool servingEvents;
};

const ClientForm clientForms[] = {{"Plain", false}, {"ServingEvents", true}};

void PrintTo(const ClientForm &form, std::ostream *out) { *out << form.name; }

// A time-out far beyond every deadline of these tests: a request is never
// ended by it.
constexpr int kNoTimeOutSeconds = 3600;

bool sendWith(URLConnection &connection, const ClientForm &form, const QString &url, QByteArray &answer) {
    if (!form.servingEvents) return connection.SendSyncBytes("GET", url, kNoTimeOutSeconds, answer);
    URLConnection::Cut cut;
    return connection.SendServingEvents("GET", url, kNoTimeOutSeconds, answer, cut);
}

class QuitCheckBeforeARequest : public ::testing::TestWithParam<ClientForm> {};

// The check before a request, alone: the end has begun before the call, and
// the client does not even connect. The listener's first connection is taken
// and closed at once (a client that connected fails there and returns);
// after the call the test connects itself: when the client made no
// connection, the test's own is the first one taken.
TEST_P(QuitCheckBeforeARequest, NoConnectionIsMade) {
    const ClientForm form = GetParam();
    const testsupport::ProgramRun run = testsupport::runInChild([&](int output) {
        int argc = 1;
        char name[] = "QuitChecksTest";
        char *argv[] = {name, nullptr};
        const QCoreApplication application(argc, argv);
        int port = 0;
        const int listener = loopbackListener(port);
        if (listener < 0) return 2;
        int firstPort = -1;
        std::thread taker([&] {
            const int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (first < 0) return;
            firstPort = portOf(first, true);
            ::close(first);
        });
        Quitting::begin();
        UncutClient connection;
        QByteArray answer;
        const bool answered =
            sendWith(connection, form, QStringLiteral("https://127.0.0.1:%1/sorvantisgetservice/").arg(port), answer);
        const int own = connectTo(port);
        const int ownPort = own < 0 ? -2 : portOf(own, false);
        taker.join();
        const std::string seen = std::string(firstPort == ownPort ? "nothing" : "connection") +
                                 (answered ? " answered" : " failed") + (answer.isEmpty() ? "" : " with an answer");
        return ::write(output, seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.how();
    EXPECT_EQ(run.out, "nothing failed");
}

INSTANTIATE_TEST_SUITE_P(Forms, QuitCheckBeforeARequest, ::testing::ValuesIn(clientForms),
                         [](const auto &info) { return std::string(info.param.name); });

class QuitCheckDuringATransfer : public ::testing::TestWithParam<ClientForm> {
protected:
    void TearDown() override { service().release(); }
};

// The cut of a transfer under way, alone: the request has gone, the service
// holds its answer, and the end begins. The plain form is cut by its
// progress callback; the form that serves events also watches the end in its
// own wait, which is left alone here (progress callback off). The call must
// return, failed, while the answer is still held; only a call still waiting
// at the deadline gets the answer let go, and returns with it.
TEST_P(QuitCheckDuringATransfer, TheTransferIsCut) {
    const ClientForm form = GetParam();
    const std::string path = "/held";
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    svc.setAnswers(path, {FakeAnswer::text("late", FakeAnswer::kHeld)});
    const testsupport::ProgramRun run = testsupport::runInChild([&](int output) {
        int argc = 1;
        char name[] = "QuitChecksTest";
        char *argv[] = {name, nullptr};
        const QCoreApplication application(argc, argv);
        std::promise<void> returned;
        bool letGo = false;
        std::thread ender([&, done = returned.get_future()] {
            if (!svc.waitForRequests(1)) return;
            Quitting::begin();
            if (done.wait_for(testsupport::deadline(std::chrono::seconds(5))) == std::future_status::timeout) {
                letGo = true;
                svc.release();
            }
        });
        const std::unique_ptr<URLConnection> connection =
            form.servingEvents ? std::make_unique<UncutClient>() : std::make_unique<URLConnection>();
        QByteArray answer;
        const bool answered = sendWith(*connection, form, QString::fromStdString(svc.baseUrl() + path), answer);
        returned.set_value();
        ender.join();
        const std::string seen =
            std::string(answered ? "answered" : "failed") + (letGo ? " once the answer was let go" : "");
        return ::write(output, seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.how();
    EXPECT_EQ(run.out, "failed");
}

INSTANTIATE_TEST_SUITE_P(Forms, QuitCheckDuringATransfer, ::testing::ValuesIn(clientForms),
                         [](const auto &info) { return std::string(info.param.name); });

// The check before sending, alone: the client reaches the fake service
// through a relay of the test's own, which begins the end as it takes the
// client's connection and only then lets the TLS handshake through. The
// client is past the check before a request and connected; the request is
// sent once the handshake is done, so nothing but the check made there
// stands between it and the service. The service must see no request.
// (The form that serves events watches the end in its own wait as well,
// which would act first; the check is the same line for both forms.)
TEST(QuitCheckOfTheClient, NoRequestOnAConnectionMadeBeforeTheEnd) {
    const std::string path = "/quitcheck";
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    svc.setAnswers(path, {FakeAnswer::text("answer")});
    const int servicePort = svc.port();
    const testsupport::ProgramRun run = testsupport::runInChild([&](int output) {
        int port = 0;
        const int listener = loopbackListener(port);
        if (listener < 0) return 2;
        std::string seen = "no connection";
        std::thread relay([&] {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            Quitting::begin();
            seen = "connected";
            const int server = connectTo(servicePort);
            if (server >= 0) passOn(client, server);
            if (server >= 0) ::close(server);
            ::close(client);
        });
        bool answered = false;
        {
            UncutClient connection;
            QByteArray answer;
            answered = connection.SendSyncBytes(
                "GET", QStringLiteral("https://127.0.0.1:%1").arg(port) + QString::fromStdString(path), 10, answer);
        }                                 // its connections closed: the relay ends
        ::shutdown(listener, SHUT_RDWR);  // wakes a relay that got no connection
        relay.join();
        seen += answered ? " answered" : " failed";
        return ::write(output, seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.how();
    EXPECT_EQ(run.out, "connected failed");
    EXPECT_TRUE(svc.requests().empty()) << svc.requests().size() << " request(s) reached the service";
}

}  // namespace
