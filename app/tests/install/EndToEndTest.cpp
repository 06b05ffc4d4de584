// A whole installation from the OK button to "*** Installation terminée ***":
// the real main window and tick, the real dialogs driven as a user would, the
// cipher tool from ModulesExternes beside keyfetch, and the fake key service.
#include "InstallTestSupport.h"
#include "TestSupport.h"
#include "ServiceKeys.h"
#include "Window1.h"
#include "ModalDriver.h"
#include "mytimer.h"
#include "worker/mythread.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace installtest;

namespace {

std::string plainKey(const std::string &seed, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += char(seed[i % seed.size()] + i % 13);
    return out;
}

// Reads every command line of this process and its children, as any local
// user can, for as long as it runs. The cipher tool runs through a wrapper
// that stops itself before it starts the tool, with the same words: the
// reader sees each run for certain, then lets it go on. Between two scans of
// /proc it rests kScanPause, so that it does not keep a core busy for the
// whole test: any other command line shown for that long and one scan more
// is seen all the same, and the tool's runs wait for it in any case.
class CommandLineReader {
public:
    static constexpr std::chrono::milliseconds kScanPause{10};

    explicit CommandLineReader(const QString &folder)
        : fwrapper((folder + "/ZorV2AESUtility-wrapper").toStdString()), fthread([this] { read(); }) {
        writeFile(QString::fromStdString(fwrapper),
                  QByteArray("#!/bin/sh\nkill -STOP $$\nexec '") + KEYFETCH_INSTALLED_TOOL + "' \"$@\"\n");
        QFile::setPermissions(QString::fromStdString(fwrapper),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~CommandLineReader() {
        fstop = true;
        fthread.join();
    }
    const std::string &tool() const { return fwrapper; }
    // The command lines seen (NULs as blanks), each once, and the tool's runs.
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(flock);
        return std::vector<std::string>(fseen.begin(), fseen.end());
    }
    int toolRuns() {
        const std::lock_guard<std::mutex> lock(flock);
        return int(fruns.size());
    }

private:
    void read() {
        const std::string self = std::to_string(::getpid());
        while (!fstop) {
            for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
                const std::string pid = entry.path().filename();
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string stat = testsupport::readFile("/proc/" + pid + "/stat");
                const std::size_t close = stat.rfind(')');
                if (close == std::string::npos || close + 4 > stat.size()) continue;
                std::istringstream fields(stat.substr(close + 2));
                std::string state, parent;
                fields >> state >> parent;
                if (pid != self && parent != self) continue;
                std::string line = testsupport::readFile("/proc/" + pid + "/cmdline");
                std::replace(line.begin(), line.end(), '\0', ' ');
                const std::lock_guard<std::mutex> lock(flock);
                fseen.insert(line);
                if (state == "T" && line.find(fwrapper) != std::string::npos) {
                    fruns.insert(pid);
                    ::kill(pid_t(std::stol(pid)), SIGCONT);
                }
            }
            std::this_thread::sleep_for(kScanPause);
        }
    }

    const std::string fwrapper;
    std::atomic<bool> fstop{false};
    std::mutex flock;
    std::set<std::string> fseen;
    std::set<std::string> fruns;
    std::thread fthread;
};

TEST(EndToEnd, WholeInstallationFromOkToTheQuestionnaire) {
    Folders folders;
    qputenv("KEYFETCH_WEBSITE_HOST", "site.test");
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();

    const std::string v1 = plainKey("V1 key ", 3000), v2 = plainKey("V2 key ", 5000);
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIBdemo\n-----END CERTIFICATE-----\n";
    ServiceKeys keys(cipherTool(), kCode);
    const std::string files = keys.publish(svc, {{"K1", 1, "alpha.126", 0, v1, 1024},
                                                 {"K2", 2, "alpha.226", 1, v2, 2048},
                                                 {"K3", 3, "alpha.a.226.pem", 0, cert}});
    // The copy in ModulesExternes, through the wrapper of the command-line
    // reader, which reads from now on (the keys above were made with the code
    // on the tool's command line: that is the service's side).
    CommandLineReader reader(folders.tmp());
    qputenv("KEYFETCH_AESUTILITY", QByteArray::fromStdString(reader.tool()));
    const std::string questionnaire = svc.baseUrl() + "/questionnaire?corvane=1";
    svc.setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(svc.directoryAnswer())});
    svc.setAnswers(
        FakeKeyService::kProvisionPath,
        {FakeAnswer::text("<ERR>10</ERR>"), FakeAnswer::text(ServiceKeys::provisionAnswer(files, 3, questionnaire))});
    svc.setAnswers(FakeKeyService::kSmsPath,
                   {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + FakeKeyService::base64("SMS envoyé") +
                                     "</stringToDisplay>")});
    svc.setAnswers(
        FakeKeyService::kLongCodePath,
        {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + FakeKeyService::base64(kCode) + "</stringToDisplay>")});
    svc.setAnswers(FakeKeyService::kAckPath, {FakeAnswer::text("<ERR>0</ERR>")});

    Window1 window;
    window.fmytimer->stop();
    QDateTime clock(QDate(2026, 3, 4), QTime(5, 6, 7));
    window.fnow = [&] { return clock; };
    ModalDriver driver;
    auto tick = [&] {
        window.Vie();
        window.fmythread->join();
        QCoreApplication::processEvents();
    };
    auto logHas = [&](const QString &text) { return window.logfield->toPlainText().contains(text); };

    // Service directory, then the request controls open up.
    for (int i = 0; i < 5 && window.fmythread->etape() != etapeIdle; ++i) tick();
    ASSERT_EQ(window.fmythread->etape(), etapeIdle);
    window.mediaid->setText("0042");
    window.otp->setText("o&t=p");
    ASSERT_TRUE(window.PushButtonok->isEnabled());
    window.PushButtonok->click();

    // Provision: "not ready yet", then a retry only once more than a minute passed.
    for (int i = 0; i < 4; ++i) tick();
    ASSERT_TRUE(logHas("Nouvelle demande prise en compte, attente de mise à disposition des clefs..."));
    clock = clock.addSecs(60);
    tick();
    EXPECT_EQ(svc.requestsTo(FakeKeyService::kProvisionPath).size(), 1u);
    clock = clock.addMSecs(1);
    tick();
    EXPECT_EQ(svc.requestsTo(FakeKeyService::kProvisionPath).size(), 2u);

    for (int i = 0; i < 40 && !logHas("*** Installation terminée ***"); ++i) tick();
    ASSERT_TRUE(logHas("*** Installation terminée ***")) << window.logfield->toPlainText().toStdString();
    EXPECT_EQ(driver.dialogs, 1);
    EXPECT_EQ(driver.questionnaires, 1);
    EXPECT_EQ(window.fmythread->etape(), etapeIdle);
    EXPECT_TRUE(logHas("SMS envoyé"));
    EXPECT_FALSE(logHas(kCode));
    EXPECT_FALSE(window.status->text().contains(kCode));
    // The questionnaire's own clock is the real one.
    const QString address = driver.questionnaireAddress;
    EXPECT_TRUE(address.startsWith(QString::fromStdString(questionnaire) + "&timemachine=")) << address.toStdString();
    EXPECT_TRUE(address.contains(
        QRegularExpression("&timemachine=\\d{4}-\\d\\d-\\d\\d%20\\d\\d:\\d\\d:\\d\\d&os=mac&mediaid=42$")))
        << address.toStdString();

    // The exact bytes in each key folder.
    EXPECT_EQ(readFile(folders.v1() + "alpha.126").toStdString(), ServiceKeys::installedBytes(v1));
    EXPECT_EQ(readFile(folders.v1Secondary() + "alpha.126").toStdString(), ServiceKeys::installedBytes(v1));
    EXPECT_EQ(readFile(folders.v2() + "alpha.226").toStdString(), ServiceKeys::installedBytes(v2));
    EXPECT_EQ(readFile(folders.v2() + "alpha.a.226.pem").toStdString(), ServiceKeys::installedBytes(cert));
    EXPECT_EQ(modeOf(folders.v1() + "alpha.126"), 0600);

    // The requests, in the protocol's order.
    std::vector<std::string> paths;
    for (const auto &request : svc.requests())
        if (paths.empty() || paths.back() != request.path) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{FakeKeyService::kDirectoryPath, FakeKeyService::kProvisionPath,
                                               FakeKeyService::kSmsPath, FakeKeyService::kLongCodePath,
                                               FakeKeyService::kFragmentPath, FakeKeyService::kAckPath}));
    const auto provision = svc.requestsTo(FakeKeyService::kProvisionPath);
    EXPECT_NE(provision[1].body.find("&mediaid=0042&otp=o%26t%3Dp"), std::string::npos) << provision[1].body;
    const auto fragments = svc.requestsTo(FakeKeyService::kFragmentPath);
    std::vector<std::string> order;
    for (const auto &request : fragments) order.push_back(request.field("keyid") + "/" + request.field("fragnum"));
    EXPECT_EQ(order, (std::vector<std::string>{"K1/1", "K1/2", "K1/3", "K2/1", "K2/2", "K2/3", "K3/1"}));
    EXPECT_EQ(svc.requestsTo(FakeKeyService::kSmsPath)[0].query, "mediaid=0042&send=1");
    const auto ack = svc.requestsTo(FakeKeyService::kAckPath);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].field("keyListV1"), FakeKeyService::base64("alpha.126|alpha.126"));
    EXPECT_EQ(ack[0].field("keyListV2"), FakeKeyService::base64("alpha.226"));
    EXPECT_EQ(ack[0].field("keyCertList"), FakeKeyService::base64("alpha.a.226.pem"));
    EXPECT_EQ(ack[0].field("otp"), "o&t=p");

    // No copy of a key is left outside the key folders.
    EXPECT_EQ(QDir(folders.work()).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());

    // Every local user reads command lines: the tool's runs were seen, and no
    // command line ever held a code or the media id.
    EXPECT_EQ(reader.toolRuns(), 5);
    for (const std::string &line : reader.lines()) {
        SCOPED_TRACE(line);
        for (const char *secret : {kCode, "o&t=p", "o%26t%3Dp", "0042"})
            EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
}

// The first tick finds the private work folder unusable before any request
// is made: the log names the folder and the setting to change, the status
// line says so, and the request controls stay disabled (no provision, no
// SMS can be asked for).
enum class Unusable {
    CacheUnderAFile,   // a file stands where the cache folder should be made
    SharedCacheTaken,  // another user made the name first in a shared cache folder (root only)
    RelativeHome,      // HOME is relative and XDG_CACHE_HOME unset: no place at all
};

struct UnusableCase {
    const char *name;
    Unusable how;
};

class UnusableWorkFolder : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableWorkFolder, StopsTheStartBeforeAnyRequest) {
    const UnusableCase &c = GetParam();
    if (c.how == Unusable::SharedCacheTaken && geteuid() != 0)
        GTEST_SKIP() << "making names as another user needs root";
    Folders folders;
    FakeKeyService &svc = service();
    svc.clearAnswers();
    svc.clearRequests();
    svc.setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(svc.directoryAnswer())});
    qunsetenv("XDG_RUNTIME_DIR");
    QString folder, setting;
    if (c.how == Unusable::SharedCacheTaken) {
        // A shared cache folder (as /tmp is) where another user made the name first.
        const QString root = QFileInfo(folders.home()).path(), shared = root + "/shared";
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0711), 0);
        QDir().mkpath(shared);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QByteArray planted = QFile::encodeName(shared + "/keyfetch");
        ASSERT_TRUE(asAnotherUser([&] { return ::mkdir(planted.constData(), 0700) == 0; }));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(shared));
        folder = shared + "/keyfetch";
        setting = "XDG_CACHE_HOME";
    } else if (c.how == Unusable::CacheUnderAFile) {
        // The cache folder cannot be made: a file stands in its way.
        writeFile(folders.tmp() + "/file", "in the way");
        qputenv("XDG_CACHE_HOME", (folders.tmp() + "/file/cache").toUtf8());
        folder = folders.tmp() + "/file/cache/keyfetch";
        setting = "XDG_CACHE_HOME";
    } else {
        // Either setting mends it: an absolute HOME, or an absolute cache
        // folder of its own.
        qunsetenv("XDG_CACHE_HOME");
        qputenv("HOME", "relative/home");
        folder = "$HOME/.cache/keyfetch";
        setting = "XDG_CACHE_HOME ou HOME";
    }

    Window1 window;
    window.fmytimer->stop();
    for (int i = 0; i < 3; ++i) {
        window.Vie();
        window.fmythread->join();
    }
    const QString log = window.logfield->toPlainText();
    EXPECT_TRUE(log.contains("Le dossier de travail privé " + folder + " ne peut pas être créé")) << log.toStdString();
    EXPECT_TRUE(log.contains("dans la variable d'environnement " + setting + ",")) << log.toStdString();
    EXPECT_EQ(window.status->text(), "Erreur initialisation !");
    EXPECT_EQ(window.fetape, 0);
    EXPECT_FALSE(window.PushButtonok->isEnabled());
    EXPECT_FALSE(window.mediaid->isEnabled());
    EXPECT_EQ(window.fmythread->fcompteur.load(), 0);
    EXPECT_TRUE(svc.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Places, UnusableWorkFolder,
                         ::testing::Values(UnusableCase{"CacheFolderCannotBeMade", Unusable::CacheUnderAFile},
                                           UnusableCase{"AnotherUserMadeItInASharedCache", Unusable::SharedCacheTaken},
                                           UnusableCase{"RelativeHome", Unusable::RelativeHome}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// After a whole installation started from a link, the program's memory holds
// the one-time code in none of the encodings the program uses: as sent
// (UTF-8), percent-encoded (link and forms) and as text (UTF-16), the
// one-time-code field's own copies included. The program, its code and the
// scan are a keyfetchprobe of their own (a hang fails at the deadline).
TEST(EndToEnd, NoOneTimeCodeLeftInMemoryAfterAnInstallation) {
    Folders folders;
    qputenv("KEYFETCH_AESUTILITY", KEYFETCH_INSTALLED_TOOL);
    qputenv("KEYFETCH_WEBSITE_HOST", "site.test");
    FakeKeyService &svc = service();
    svc.clearAnswers();
    ServiceKeys keys(cipherTool(), kCode);
    const std::string files = keys.publish(svc, {{"K1", 2, "memo.226", 1, plainKey("V2 key ", 3000), 1024}});
    svc.setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(svc.directoryAnswer())});
    svc.setAnswers(FakeKeyService::kProvisionPath,
                   {FakeAnswer::text(ServiceKeys::provisionAnswer(files, 1, svc.baseUrl() + "/questionnaire"))});
    svc.setAnswers(FakeKeyService::kSmsPath, {FakeAnswer::text("<errno>0</errno>")});
    svc.setAnswers(
        FakeKeyService::kLongCodePath,
        {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + FakeKeyService::base64(kCode) + "</stringToDisplay>")});
    svc.setAnswers(FakeKeyService::kAckPath, {FakeAnswer::text("<ERR>0</ERR>")});

    const testsupport::ProgramRun run = testsupport::runProgram({KEYFETCHPROBE, "scan"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

}  // namespace
