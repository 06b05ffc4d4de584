// The program's end, each way (Quitter, Fichier > Quit, Ctrl+Q, Escape, the
// close box, SIGTERM, SIGINT, SIGHUP) and from each window, in a keyfetch of
// its own (keyfetchprobe) that the test watches with a deadline: in the
// middle of a download, while the cipher tool runs or while the code dialog's
// request waits, no request reaches the key service afterwards, nothing but
// the lock file is left in the work folder, and the tool has gone too. What a
// killed program left goes at the next start.
#include "InstallTestSupport.h"
#include "OpenUrlHandoff.h"
#include "ServiceKeys.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace installtest;

namespace {

constexpr const char *kProbe = KEYFETCHPROBE;

TEST(QuitFrom, EveryWindowWithCtrlQ) {
    for (const char *window : {"main", "dialog", "questionnaire"}) {
        SCOPED_TRACE(window);
        Folders folders;
        const testsupport::ProgramRun run = testsupport::runProgram({kProbe, "quit-from", window});
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
}

struct Way {
    const char *name;
    const char *probe;  // how keyfetchprobe quits
    int signal;         // or the signal the test sends
};

const Way ways[] = {
    {"Quitter", "button", 0},     {"FileQuit", "menu", 0},      {"CtrlQ", "ctrl-q", 0},
    {"Escape", "escape", 0},      {"CloseBox", "close", 0},     {"Sigterm", "signal", SIGTERM},
    {"Sigint", "signal", SIGINT}, {"Sighup", "signal", SIGHUP},
};

enum class Stage { Download, Tool };

// The keys on the service, for the download stage of keyfetchprobe
// "install"; with `holdSecondFragment`, the first key's second fragment is
// held until the service is released.
void prepareDownload(const std::vector<ServiceKey> &keys, bool holdSecondFragment) {
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    const std::string files = ServiceKeys(cipherTool(), kCode).publish(svc, keys);
    qputenv("KEYFETCHPROBE_SERVER", QByteArray::fromStdString(svc.keysUrl()));
    qputenv("KEYFETCHPROBE_SLICES", QByteArray::fromStdString(ServiceKeys::provisionAnswer(files, keys.size())));
    if (holdSecondFragment)
        svc.setAnswers(FakeKeyService::kFragmentPath, {FakeAnswer::text("<ERR>0</ERR>", FakeAnswer::kHeld)},
                       "keyid=" + keys.front().keyid + "&fragnum=2");
}

// Two keys in the download stage of a keyfetchprobe: the first one's second
// fragment is held by the service (Download), or its first tool run waits at
// a gate (Tool); going on would ask for the second key.
class QuitDuring : public ::testing::TestWithParam<std::tuple<Way, Stage>> {
protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the tool comes to this process
        prepareDownload({{"K1", 2, "dupont.225", 1, std::string(3000, 'k'), 1024},
                         {"K2", 2, "dupont.226", 0, std::string(500, 'l')}},
                        stage() == Stage::Download);
        if (stage() == Stage::Tool) {
            ::mkfifo(gate().c_str(), 0600);
            const QString wrapper = folders.tmp() + "/ZorV2AESUtility";
            writeFile(wrapper, QByteArray::fromStdString("#!/bin/sh\necho $$ > '" + pidFile() + ".new'\nmv '" +
                                                         pidFile() + ".new' '" + pidFile() + "'\nread go < '" + gate() +
                                                         "'\nexec '" + cipherTool() + "' \"$@\"\n"));
            QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv("KEYFETCH_AESUTILITY", wrapper.toUtf8());
        }
    }
    void TearDown() override {
        service().release();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    const Way &way() const { return std::get<0>(GetParam()); }
    Stage stage() const { return std::get<1>(GetParam()); }
    std::string pidFile() const { return (folders.tmp() + "/tool.pid").toStdString(); }
    std::string gate() const { return (folders.tmp() + "/gate").toStdString(); }

    // The program has reached the stage.
    bool reached() const {
        if (stage() == Stage::Tool) return testsupport::fileExists(pidFile());
        for (const FakeRequest &request : service().requestsTo(FakeKeyService::kFragmentPath))
            if (request.field("keyid") == "K1" && request.field("fragnum") == "2") return true;
        return false;
    }

    Folders folders;
};

TEST_P(QuitDuring, NothingAskedNothingLeftNoToolLeft) {
    Started probe({kProbe, "install", way().probe});
    ASSERT_TRUE(testsupport::waitUntil([this] { return reached(); })) << "the stage never came";
    // A key file to remove (ENCTYPE 1: the downloaded file's name ends in .aes).
    ASSERT_TRUE(QFile::exists(folders.work() + "/dupont.225.aes"));
    const std::size_t asked = service().requests().size();

    if (way().signal != 0)
        ASSERT_EQ(::kill(probe.pid(), way().signal), 0);
    else
        ASSERT_TRUE(probe.say("quit"));
    const int status = probe.end();
    ASSERT_NE(status, -1) << "the program did not end";
    if (way().signal != 0)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way().signal) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    if (stage() == Stage::Tool) {
        const pid_t tool = waitForPidFile(pidFile());
        // A tool still waiting at the gate would go on now and write the key.
        const int opened = ::open(gate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (opened >= 0) {
            (void)!::write(opened, "go\n", 3);
            ::close(opened);
        }
        const int toolEnd = endOf(tool);
        ASSERT_NE(toolEnd, -1) << "the tool went on after the end";
        // Stopped by the end (reaped by the program, or ended by SIGTERM),
        // not only killed once the program had gone.
        EXPECT_TRUE(toolEnd == endedElsewhere || (WIFSIGNALED(toolEnd) && WTERMSIG(toolEnd) == SIGTERM)) << toolEnd;
    }
    const std::vector<FakeRequest> requests = service().requests();
    EXPECT_EQ(requests.size(), asked);
    for (std::size_t i = asked; i < requests.size(); ++i)
        ADD_FAILURE() << "asked after the end: " << requests[i].path << "?" << requests[i].query << " "
                      << requests[i].body;
    EXPECT_EQ(entriesOf(folders.work()), QStringList{"keyfetch.lock"});
    EXPECT_EQ(entriesOf(folders.v2()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuring,
                         ::testing::Combine(::testing::ValuesIn(ways), ::testing::Values(Stage::Download, Stage::Tool)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Stage::Download ? "DuringTheDownload"
                                                                                : "WhileTheToolRuns");
                         });

// "Quitter" while the worker waits for an answer that the service holds
// (the first tick's directory request): the process ends with 0 before the
// answer is let go and before the worker's wait ends on its own (at the
// request's time-out the probe ends with 7). A quit that waited for the
// worker fails either way, within the deadline.
TEST(QuitWhileTheWorkerWaits, QuitterEndsTheProcessAtOnceWithZero) {
    Folders folders;
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    svc.setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(svc.directoryAnswer(), FakeAnswer::kHeld)});
    Started probe({kProbe, "quit-while-asking"});
    const bool asked = svc.waitForRequests(1);
    const int status = asked && probe.say("quit") ? probe.end() : -1;
    svc.release();
    ASSERT_TRUE(asked) << "the worker never asked";
    ASSERT_NE(status, -1) << "the program did not end while the answer was held";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// SIGTERM while the user-interface thread waits in a request (the code
// dialog's, held by the service): the transfer is cut, so the event loop
// runs the end long before the request's own time-out (30 s) would have
// let it.
TEST(QuitDuringARequest, ASignalCutsTheTransferOfTheWindow) {
    constexpr auto wellBeforeTheTimeOut = std::chrono::seconds(30) / 3;
    Folders folders;
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    svc.setAnswers(FakeKeyService::kLongCodePath, {FakeAnswer::text("<errno>0</errno>", FakeAnswer::kHeld)});
    Started probe({kProbe, "code-dialog"});
    ASSERT_TRUE(svc.waitForRequests(1));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
    const int status = probe.end();
    const auto took = std::chrono::steady_clock::now() - signalled;
    svc.release();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_LT(took, wellBeforeTheTimeOut) << "the end waited for the request";
}

// Quit while the code dialog's request waits for an answer that the service
// holds, each way the user has there: the five in the main window, Ctrl+Q in
// the dialog, and the three signals. The program ends within a second, long
// before the answer or the request's own time-out (30 s), with nothing more
// asked and nothing but the lock left; once let go, the answer (a valid code)
// finds no program to start the download.
struct DialogWay {
    const char *name;
    const char *probe;  // how keyfetchprobe code-dialog quits
    int signal;         // or the signal the test sends
};

const DialogWay dialogWays[] = {
    {"QuitterInTheMainWindow", "button", 0},
    {"FileQuitInTheMainWindow", "menu", 0},
    {"CtrlQInTheMainWindow", "ctrl-q", 0},
    {"EscapeInTheMainWindow", "escape", 0},
    {"CloseBoxOfTheMainWindow", "close", 0},
    {"CtrlQInTheDialog", "dialog-ctrl-q", 0},
    {"Sigterm", "signal", SIGTERM},
    {"Sigint", "signal", SIGINT},
    {"Sighup", "signal", SIGHUP},
};

class QuitAtTheCodeDialog : public ::testing::TestWithParam<DialogWay> {
protected:
    void TearDown() override { service().release(); }
    Folders folders;
};

TEST_P(QuitAtTheCodeDialog, EndsAtOnceWithNothingMoreAsked) {
    const DialogWay &way = GetParam();
    FakeKeyService &svc = service();
    prepareDownload({{"K1", 2, "dupont.226", 0, std::string(700, 'k'), 512}}, false);
    svc.setAnswers(
        FakeKeyService::kLongCodePath,
        {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + FakeKeyService::base64(kCode) + "</stringToDisplay>",
                          FakeAnswer::kHeld)});
    Started probe({kProbe, "code-dialog", way.probe});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !svc.requestsTo(FakeKeyService::kLongCodePath).empty(); }))
        << "the dialog never asked";
    const std::size_t asked = svc.requests().size();

    const auto quit = std::chrono::steady_clock::now();
    if (way.signal != 0)
        ASSERT_EQ(::kill(probe.pid(), way.signal), 0);
    else
        ASSERT_TRUE(probe.say("quit"));
    const int status = probe.end();
    const auto took = std::chrono::steady_clock::now() - quit;
    ASSERT_NE(status, -1) << "the program did not end";
    if (way.signal != 0)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, testsupport::deadline(std::chrono::seconds(1)))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms: the end waited";

    svc.release();
    const std::vector<FakeRequest> requests = svc.requests();
    for (std::size_t i = asked; i < requests.size(); ++i)
        ADD_FAILURE() << "asked after the end: " << requests[i].path << "?" << requests[i].query;
    EXPECT_EQ(entriesOf(folders.work()), QStringList{"keyfetch.lock"});
    EXPECT_EQ(entriesOf(folders.v2()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitAtTheCodeDialog, ::testing::ValuesIn(dialogWays),
                         [](const auto &info) { return std::string(info.param.name); });

// A program killed in a download leaves its key file and its socket: a
// start that hands its link over to a running program leaves that
// program's files alone; the next start that runs removes them.
TEST(QuitLeftovers, WhatAKilledProgramLeftGoesAtTheNextStart) {
    Folders folders;
    FakeKeyService &svc = service();
    prepareDownload({{"K1", 2, "dupont.125", 0, std::string(3000, 'k'), 1024}}, true);

    Started probe({kProbe, "install", "signal"});
    ASSERT_TRUE(svc.waitForRequests(2));
    EXPECT_EQ(OpenUrlHandoff().start("zorvanel:mediaid=7"), OpenUrlHandoff::Start::HandedOver);
    EXPECT_EQ(entriesOf(folders.work()), (QStringList{"dupont.125", "keyfetch.lock", "keyfetch.sock"}));

    ASSERT_EQ(::kill(probe.pid(), SIGKILL), 0);
    const int status = probe.end();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    svc.release();
    // What the tool would have left (its named intermediate file, where the
    // file system has no unnamed ones), and a folder that is nobody's key.
    writeFile(folders.work() + "/dupont.125.aes", "intermediate");
    writeFile(folders.work() + "/.k3Xq9Zr2", "tool's own");
    QDir().mkpath(folders.work() + "/kept");
    EXPECT_EQ(modeOf(folders.work() + "/dupont.125"), 0600);

    OpenUrlHandoff next;
    ASSERT_EQ(next.start(QString()), OpenUrlHandoff::Start::First);
    EXPECT_EQ(entriesOf(folders.work()), (QStringList{"kept", "keyfetch.lock", "keyfetch.sock"}));
}

}  // namespace
