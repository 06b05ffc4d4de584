// A whole installation from the OK button to "*** Installation terminée ***":
// the real main window and tick, the real dialogs driven as a user would, the
// cipher tool from ModulesExternes beside keyfetch, and the fake key service.
#include "InstallTestSupport.h"
#include "ServiceKeys.h"
#include "Window1.h"
#include "Window2.h"
#include "getinstallationcode.h"
#include "mytimer.h"
#include "worker/mythread.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

std::string plainKey(const std::string &seed, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += char(seed[i % seed.size()] + i % 13);
    return out;
}

// Answers the modal windows as a user would: types the short code and presses
// OK in the code dialog; in the questionnaire window, once the page has been
// asked for, notes its address and presses "Je ne veux pas répondre".
class ModalDriver : public QObject {
public:
    ModalDriver() {
        connect(&ftimer, &QTimer::timeout, this, [this] { step(); });
        ftimer.start(50);
    }
    int dialogs = 0;
    int questionnaires = 0;
    QString questionnaireAddress;

private:
    void step() {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<getinstallationcode *>(modal)) {
            ++dialogs;
            dialog->codedinstallation()->setText("AB12");
            dialog->PushButton1()->click();
        } else if (auto *questionnaire = qobject_cast<Window2 *>(modal)) {
            if (questionnaire->furl.isEmpty()) return;
            ++questionnaires;
            questionnaireAddress = questionnaire->furl;
            questionnaire->PushButton1()->click();
        }
    }
    QTimer ftimer;
};

TEST(EndToEnd, WholeInstallationFromOkToTheQuestionnaire) {
    Folders folders;
    qputenv("KEYFETCH_AESUTILITY", KEYFETCH_INSTALLED_TOOL);  // the copy in ModulesExternes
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
}

}  // namespace
