/*
 * Tests the window's once-a-second tick, Vie, which reads the stage the worker thread left, writes
 * the worker's log and status mailboxes to the window, and may start the next worker run. TickTest
 * puts the worker at a chosen stage by hand and checks one tick at a time. Any test whose tick
 * starts a run joins the worker before checking it, and fcompteur counts the runs that were
 * started. TickServiceTest runs the real worker against a local key service with scripted answers.
 * The fixture's clock and quits counter control the time and count quit calls.
 */
#include "WindowFixture.h"

#include "KeyServiceFixture.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// The text logged after the service directory is read; RequestWaitRetryAndCode looks for it with
// each carriage return turned into a line break.
const QString instructions = QStringLiteral(
    "\r\rRenseignez les informations demandées et cliquez sur OK ou allez dans votre espace "
    "personnel sur site.test et cliquez sur le lien de téléchargement de vos clefs de chiffrement "
    "et signature pour que les champs ci-dessus soient renseignés automatiquement...\r\r");

// The tick over stage values set by hand: the worker is not running and the
// key folders were found usable.
class TickTest : public WindowFixture {
protected:
    // Setting fetape to 100 matches the value the first tick leaves once the folders pass, so
    // later ticks skip the folder check. Clearing the log lets entries() see only what this test
    // causes.
    Window1 &openAt(qint64 stage) {
        Window1 &w = open();
        w.fetape = 100;
        w.logfield->clear();
        w.fmythread->setetape(stage);
        return w;
    }
    // Entries without their time stamps, newest first.
    QStringList entries() const {
        // A stamped line is at least 20 characters, with '-' at index 4 and a space at index 19,
        // so mid(20) strips the stamp. A stamped empty entry therefore gives an empty string. A
        // bare empty line, such as the log's trailing line end, is dropped.
        QStringList out;
        for (const QString &line : logLines()) {
            if (line.size() >= 20 && line[4] == QLatin1Char('-') && line[19] == QLatin1Char(' '))
                out << line.mid(20);
            else if (!line.isEmpty())
                out << line;
        }
        return out;
    }
};

// One row per result code that the worker left at etapeGetMadDone, with the log entry, status and
// stage expected after a single tick.
struct ProvisionCase {
    qint64 error;
    bool debug;
    const char *log;     // the one entry, or "" for none
    const char *status;  // "%H" = ferrorhuman
    // The worker stage expected after the tick.
    qint64 after;
};

// Codes 10 and 3 mean the keys are not ready yet: the same text goes to the log and the status,
// and the stage moves to the wait. Known negative codes go idle with the status cleared, except
// -8, which shows ferrorhuman. Both -1 and 42 fall to the generic message. Code 0 moves on to the
// SMS choice and logs only when fdebug is set.
TEST_F(TickTest, ProvisionResults) {
    const ProvisionCase cases[] = {
        {10, false, "Nouvelle demande prise en compte, attente de mise à disposition des clefs...",
         "Nouvelle demande prise en compte, attente de mise à disposition des clefs...", etapeWaitStart},
        {3, false, "Préparation des clefs sur le serveur...", "Préparation des clefs sur le serveur...",
         etapeWaitStart},
        {-4, false, "Média introuvable ! Vérifier votre demande...", "", etapeIdle},
        {-5, false, "Aucune demande de mise à disopsition trouvée ! Vérifier votre demande...", "", etapeIdle},
        {-7, false, "Média inexistant ! Vérifier votre demande...", "", etapeIdle},
        {-8, false, "Code de téléchargement non valide, merci d'en générer un nouveau...", "%H", etapeIdle},
        {-1, false, "Erreur autre....", "", etapeIdle},
        {42, false, "Erreur autre....", "", etapeIdle},
        {0, false, "", "Clefs prêtes au téléchargement. Vérification du code d'installation...", etapeSmsChoice},
        {0, true, "Clefs prêtes au téléchargement. Vérification du code d'installation...",
         "Clefs prêtes au téléchargement. Vérification du code d'installation...", etapeSmsChoice},
    };
    for (const ProvisionCase &c : cases) {
        SCOPED_TRACE(c.error);
        Window1 &w = openAt(etapeGetMadDone);
        // Setting a known status first shows whether the tick replaced it, cleared it or kept it.
        w.setstatus(QStringLiteral("before"));
        w.fmythread->ferror = c.error;
        w.fmythread->ferrorhuman = QStringLiteral("Code expiré");
        w.fmythread->fdebug = c.debug;
        tick();
        EXPECT_EQ(w.fmythread->etape(), c.after);
        // An empty log field in the row means the tick must log nothing.
        EXPECT_EQ(entries(), *c.log ? QStringList{QString::fromUtf8(c.log)} : QStringList{});
        const QString status = QString::fromUtf8(c.status);
        EXPECT_EQ(w.status->text(), status == QLatin1String("%H") ? QStringLiteral("Code expiré") : status);
        EXPECT_FALSE(w.PushButtonok->isEnabled());
        // The tick only changes the stage here; a run it started would raise the counter.
        EXPECT_EQ(w.fmythread->fcompteur.load(), 0);  // no run started
    }
}

// The first tick at etapeWaitStart stores the clock in fdebutwait and moves to etapeWaitRetry.
// Exactly 60000 ms later nothing happens. At 60001 ms the tick logs the wait notice and sends the
// provision request again, so the comparison is strictly greater than one minute.
TEST_F(TickTest, OneMinuteWaitIsStrict) {
    Window1 &w = openAt(etapeWaitStart);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeWaitRetry);
    EXPECT_EQ(w.fdebutwait, clock);
    const QDateTime start = clock;
    clock = start.addMSecs(60000);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeWaitRetry);
    EXPECT_TRUE(entries().isEmpty());
    clock = start.addMSecs(60001);
    // Vie is called directly so the run it starts can be joined before its results are checked.
    w.Vie();
    w.fmythread->join();
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Attente d'une minute supplémentaire avant retentative "
                                                    "automatique (plusieurs minutes peuvent être nécessaires)")});
    EXPECT_EQ(w.fmythread->fcompteur.load(), 1);  // the provision request ran again
    EXPECT_EQ(w.fmythread->etape(), etapeGetMadDone);
}

// With checkdejacode unchecked, the worker is asked to send the SMS (value 1) and the status is
// cleared. With it checked, the value is 0 and the status is kept. Both cases start one run that
// ends at etapeSendSmsDone.
TEST_F(TickTest, SmsChoice) {
    for (bool already : {false, true}) {
        Window1 &w = openAt(etapeSmsChoice);
        w.checkdejacode->setChecked(already);
        w.setstatus(QStringLiteral("before"));
        w.Vie();
        EXPECT_EQ(w.fmythread->fsmssendvalue, already ? 0 : 1);
        EXPECT_EQ(w.status->text(), already ? QStringLiteral("before") : QString());
        w.fmythread->join();
        EXPECT_EQ(w.fmythread->fcompteur.load(), 1);
        EXPECT_EQ(w.fmythread->etape(), etapeSendSmsDone);
    }
}

// The main window keeps no code: the hidden label's characters are wiped as
// the worker takes the code, and the quit wipes what is held at that moment.
TEST_F(TickTest, NoWindowKeepsTheCode) {
    // A 41-character code; the check at the end reads exactly 41 bytes of finstallcode.
    const QString code = QStringLiteral("0123456789-0123456789-0123456789-01234567");
    Window1 &w = openAt(etapeAskCode);
    QString labelCopy;  // shares the label's characters
    // faskcode is called where the window asks for the code. Building the text from constData and
    // size gives the label a buffer of its own, separate from `code`, and labelCopy then shares
    // that buffer with the label.
    w.faskcode = [&] {
        w.codedinstallation->setText(QString(code.constData(), code.size()));
        labelCopy = w.codedinstallation->text();
    };
    w.Vie();
    w.fmythread->join();
    ASSERT_EQ(labelCopy.size(), code.size());
    // Same length but all NUL characters: the shared buffer was overwritten in place, not merely
    // replaced in the label.
    EXPECT_EQ(labelCopy, QString(code.size(), QChar(0)));
    EXPECT_EQ(w.codedinstallation->text(), QString());

    // Second half: the worker holds both secrets and the label holds the code again when
    // wipeSecrets runs, as it does on quit.
    w.fmythread->finstallcode = SecretText::copyOf(code);
    w.fmythread->fotp = SecretText::copyOf("o&t=p");
    w.codedinstallation->setText(QString(code.constData(), code.size()));
    labelCopy = w.codedinstallation->text();
    // A raw pointer to finstallcode's bytes shows whether those same bytes were zeroed.
    const char *installCode = w.fmythread->finstallcode.view().data();
    w.wipeSecrets();
    EXPECT_EQ(std::string(installCode, 41), std::string(41, '\0'));
    EXPECT_TRUE(w.fmythread->fotp.isEmpty());
    EXPECT_EQ(labelCopy, QString(code.size(), QChar(0)));
}

// The first tick at etapeSendSmsDone moves to etapeAskCode and drains the mailbox, whatever the
// SMS result. The second tick opens the code dialog only for results 0 and -1. An empty code
// cancels just as a result that opens no dialog does.
TEST_F(TickTest, SmsDoneThenCodeDialog) {
    struct Row {
        qint64 smsResult;
        const char *dialogCode;  // nullptr: the dialog must not open
        // Whether a download run should follow the dialog.
        bool started;
    };
    const Row rows[] = {
        {0, "", false}, {-1, "ABCD-1234", true}, {0, "ABCD-1234", true}, {-20, nullptr, false}, {5, nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.smsResult);
        Window1 &w = openAt(etapeSendSmsDone);
        w.fmythread->ferror = row.smsResult;
        w.fmythread->pushtolog(QStringLiteral("Votre code arrive"));
        int dialogs = 0;
        w.faskcode = [&] {
            ++dialogs;
            EXPECT_EQ(w.codedinstallation->text(), QString());  // emptied before the dialog
            EXPECT_EQ(w.fmythread->etape(), etapeAskCode);
            w.codedinstallation->setText(QString::fromUtf8(row.dialogCode));
        };
        tick();
        EXPECT_EQ(w.fmythread->etape(), etapeAskCode);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("Votre code arrive")});
        tick();
        EXPECT_EQ(dialogs, row.dialogCode ? 1 : 0);
        if (row.started) {
            // Taken from the label, then wiped at the end of the download stage.
            EXPECT_EQ(w.codedinstallation->text(), QString());
            EXPECT_TRUE(w.fmythread->finstallcode.isEmpty());
            // The log notes that a code was received but never shows the code.
            EXPECT_EQ(entries().first(), QStringLiteral("Code d'installation reçu : "));
            EXPECT_FALSE(logText().contains(QString::fromUtf8(row.dialogCode)));
            EXPECT_EQ(w.fmythread->fcompteur.load(), 1);
            EXPECT_EQ(w.fmythread->etape(), etapeGetSlicesDone);
        } else {
            // On the cancel path the stage goes idle, the status is cleared and no run starts.
            EXPECT_EQ(entries().first(), QStringLiteral("Annulation de la demande"));
            EXPECT_EQ(w.fmythread->etape(), etapeIdle);
            EXPECT_EQ(w.status->text(), QString());
            EXPECT_EQ(w.fmythread->fcompteur.load(), 0);
        }
    }
}

// At etapeGetSlicesDone with an error, the tick drains the mailboxes first and only then writes
// ferrorhuman to the status and as the newest log entry. This is why the failure replaces "Clef 1
// sur 2" and sits above the download entry.
TEST_F(TickTest, DownloadFailureShowsTheWorkerTextLast) {
    Window1 &w = openAt(etapeGetSlicesDone);
    const QString failure =
        QStringLiteral("Réponse incorrecte du serveur de clefs !! Contactez le service technique !");
    w.fmythread->ferror = -3;
    w.fmythread->ferrorhuman = failure;
    w.fmythread->pushtolog(QStringLiteral("Téléchargement de la clef 1"));
    w.fmythread->pushtostatus(QStringLiteral("Clef 1 sur 2"));
    tick();
    EXPECT_EQ(w.status->text(), failure);
    const QStringList log = entries();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], failure);
    EXPECT_EQ(log[1], QStringLiteral("Téléchargement de la clef 1"));
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    // A tick while idle leaves the failure text in the status.
    tick();
    EXPECT_EQ(w.status->text(), failure);
}

TEST_F(TickTest, AcknowledgementListsOnlyWhenAsked) {
    // Each temporary QFile creates an empty file and closes it when destroyed.
    QFile(keys.path() + "/v1/alpha.115").open(QIODevice::WriteOnly);
    QFile(keys.path() + "/v1b/beta.112").open(QIODevice::WriteOnly);
    QFile(keys.path() + "/v2/alpha.224").open(QIODevice::WriteOnly);
    QFile(keys.path() + "/v2/alpha.a.124.key").open(QIODevice::WriteOnly);
    // The v1 list joins the names found in v1 and v1b with '|'. The v2 list holds alpha.224, and
    // the certificate list holds the .key file from v2. When checkoksupport is unchecked, all
    // three lists are emptied, even over a stale value, and the status says only that a
    // confirmation is being sent.
    for (bool support : {true, false}) {
        Window1 &w = openAt(etapeGetSlicesDone);
        w.checkoksupport->setChecked(support);
        w.fmythread->flisteclefspresentesv1 = QStringLiteral("stale");
        w.Vie();
        EXPECT_EQ(w.status->text(), support
                                        ? QStringLiteral("Envoi de la liste des clefs installées au support technique.")
                                        : QStringLiteral("Envoi d'une confirmation de l'installation"));
        w.fmythread->join();
        EXPECT_EQ(w.fmythread->flisteclefspresentesv1, support ? QStringLiteral("alpha.115|beta.112") : QString());
        EXPECT_EQ(w.fmythread->flisteclefspresentesv2, support ? QStringLiteral("alpha.224") : QString());
        EXPECT_EQ(w.fmythread->flistecertspresents, support ? QStringLiteral("alpha.a.124.key") : QString());
        EXPECT_EQ(w.fmythread->etape(), etapeUrlAckDone);
    }
}

// With no files in either v1 folder, the two empty lists are still joined, which leaves a lone
// bar.
TEST_F(TickTest, EmptyV1FoldersGiveABar) {
    Window1 &w = openAt(etapeGetSlicesDone);
    w.Vie();
    w.fmythread->join();
    EXPECT_EQ(w.fmythread->flisteclefspresentesv1, QStringLiteral("|"));
}

// At etapeUrlAckDone, one tick opens the questionnaire while the stage has not yet changed, then
// goes idle. The log gets the mailbox entry, then an empty entry, then the end notice on top. The
// fields are cleared and re-enabled, and OK waits for both fields to be filled again.
TEST_F(TickTest, InstallationEndsAfterTheQuestionnaire) {
    Window1 &w = openAt(etapeUrlAckDone);
    w.enabledisablerequest(true);
    w.mediaid->setText(QStringLiteral("M"));
    w.otp->setText(QStringLiteral("O"));
    w.fmythread->pushtolog(QStringLiteral("Accusé de réception"));
    int questionnaires = 0;
    // Any code dialog at this stage fails the test.
    w.faskcode = [] { FAIL(); };
    w.fopennavigator = [&] {
        ++questionnaires;
        EXPECT_EQ(w.fmythread->etape(), etapeUrlAckDone);
    };
    tick();
    EXPECT_EQ(questionnaires, 1);
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("*** Installation terminée ***"), QString(),
                                      QStringLiteral("Accusé de réception")}));
    EXPECT_EQ(w.mediaid->text(), QString());
    EXPECT_TRUE(w.mediaid->isEnabled());
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    w.mediaid->setText(QStringLiteral("M2"));
    w.otp->setText(QStringLiteral("O2"));
    EXPECT_TRUE(w.PushButtonok->isEnabled());
}

// The first tick moves to etapeAskCode. The dialog then runs a nested event loop in which the
// window's timer keeps firing, and calls Vie itself too. A second dialog from any of these ticks
// would raise the count above 1. The dialog leaves the label empty, so the request is cancelled.
TEST_F(TickTest, NeverReenteredWhileADialogRuns) {
    Window1 &w = openAt(etapeSendSmsDone);
    w.fmythread->ferror = 0;
    tick();
    int dialogs = 0;
    w.faskcode = [&] {
        ++dialogs;
        // A modal loop keeps the timer ticking; those ticks must do nothing.
        // The loop ends after the tenth of them.
        w.fmytimer->start(20);
        // The nested loop stands for the dialog's modal loop and lets the timer's timeouts be
        // delivered while the dialog is open.
        QEventLoop loop;
        int ticks = 0;
        QObject::connect(w.fmytimer, &QTimer::timeout, &loop, [&] {
            if (++ticks == 10) loop.quit();
        });
        loop.exec();
        w.Vie();
        w.fmytimer->stop();
    };
    w.Vie();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(entries().first(), QStringLiteral("Annulation de la demande"));
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
}

TEST_F(TickTest, HeureAndCompteurEveryTick) {
    Window1 &w = openAt(etapeIdle);
    w.fmythread->fcompteur = 7;
    clock = QDateTime(QDate(2026, 5, 6), QTime(17, 8, 9));
    tick();
    // The time format depends on the locale, so either the 24-hour or the 12-hour form is
    // accepted.
    EXPECT_TRUE(w.heure->text().contains(QStringLiteral("17:08:09")) ||
                w.heure->text().contains(QStringLiteral("5:08:09")))
        << w.heure->text().toStdString();
    EXPECT_EQ(w.compteur->text(), QStringLiteral("7"));
}

// open() is used instead of openAt so the first tick runs the folder check. Removing v1b makes it
// fail: fetape becomes 0, and the error and an empty entry are logged. Later ticks then do
// nothing: no run, no new entries and no stage change.
TEST_F(TickTest, MissingKeyFolderStopsEverything) {
    ASSERT_TRUE(QDir(keys.path() + "/v1b").removeRecursively());
    Window1 &w = open();
    w.logfield->clear();
    tick();
    EXPECT_EQ(w.fetape, 0);
    EXPECT_EQ(w.status->text(), QStringLiteral("Erreur initialisation !"));
    const QStringList log = entries();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(
        log[0].startsWith(QStringLiteral("Les dossiers nécessaires à l'installation des clefs ZORVANEL™ "
                                         "n'existent pas tous")));
    EXPECT_TRUE(log[0].endsWith(QStringLiteral("au bon fonctionnement d'ZORVANEL™.")));
    EXPECT_EQ(log[1], QString());
    tick();
    tick();
    EXPECT_EQ(w.compteur->text(), QStringLiteral("0"));
    EXPECT_EQ(w.fmythread->etape(), etapeGetServices);
    EXPECT_EQ(entries().size(), 2);
}

// The whole road through the real worker against the local key service.
class TickServiceTest : public WithKeyService<WindowFixture> {};

// A dropped directory answer leaves the worker at etapeGetServices. Three more ticks start no new
// run, so the directory is asked for exactly once.
TEST_F(TickServiceTest, DirectoryFailureLeavesTheSearchOn) {
    service->setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::drop()});
    Window1 &w = open();
    tick();
    EXPECT_EQ(w.fetape, 100);
    EXPECT_EQ(w.status->text(), QStringLiteral("Recherche des serveurs Zorvanel…"));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(w.fmythread->etape(), etapeGetServices);
    EXPECT_EQ(w.compteur->text(), QStringLiteral("1"));
    EXPECT_EQ(service->requestsTo(FakeKeyService::kDirectoryPath).size(), 1u);
    EXPECT_FALSE(w.PushButtonok->isEnabled());
}

TEST_F(TickServiceTest, RequestWaitRetryAndCode) {
    service->setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(service->directoryAnswer())});
    service->setAnswers(FakeKeyService::kProvisionPath,
                        {FakeAnswer::text("<ERR>10</ERR>"), FakeAnswer::text("<ERR>0</ERR><FILES></FILES>")});
    service->setAnswers(FakeKeyService::kSmsPath, {FakeAnswer::text("<errno>0</errno>")});
    Window1 &w = open();
    // The umid must be set on both the window and the worker, since the provision body carries the
    // worker's copy.
    w.fumid = QStringLiteral("C02XYZ");
    w.fmythread->fumid = w.fumid;

    tick();  // folders fine: directory read
    EXPECT_EQ(w.fmythread->etape(), etapeGetServicesDone);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
    // The keys URL comes from the directory answer.
    EXPECT_EQ(w.fmythread->furl, QStringList{QString::fromStdString(service->keysUrl())});
    // The text document shows each carriage return as a line break.
    EXPECT_TRUE(logText().contains(QString(instructions).replace(QLatin1Char('\r'), QLatin1Char('\n'))))
        << logText().toStdString();
    EXPECT_TRUE(w.mediaid->isEnabled());
    EXPECT_FALSE(w.PushButtonok->isEnabled());

    w.mediaid->setText(QStringLiteral("123456"));
    w.otp->setText(QStringLiteral("a&b=c"));
    // OK enables only when both request fields are filled; clicking it only switches idle to
    // request, and the next tick sends it.
    ASSERT_TRUE(w.PushButtonok->isEnabled());
    w.PushButtonok->click();
    tick();  // request: fields go to the worker, provision request sent
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    EXPECT_FALSE(w.mediaid->isEnabled());
    EXPECT_EQ(w.status->text(), QStringLiteral("Demande de Média en cours..."));
    EXPECT_TRUE(logText().contains(QStringLiteral("Demande de téléchargement pour le média : 123456")));
    auto provision = service->requestsTo(FakeKeyService::kProvisionPath);
    ASSERT_EQ(provision.size(), 1u);
    // The OTP's '&' and '=' are percent-encoded, as %26 and %3D, so they cannot split the form
    // fields.
    EXPECT_EQ(provision[0].body, "softwareversion=2&version=2&plateforme=1&umid=C02XYZ&mediaid=123456&otp=a%26b%3Dc");

    tick();  // ERR 10: wait
    EXPECT_EQ(w.fmythread->etape(), etapeWaitStart);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeWaitRetry);
    // 30 s and then 31 s add up to 61 s, past the strict one-minute wait, so only the second tick
    // asks again.
    clock = clock.addSecs(30);
    tick();
    EXPECT_EQ(service->requestsTo(FakeKeyService::kProvisionPath).size(), 1u);
    clock = clock.addSecs(31);
    tick();  // more than a minute: asked again, now ready
    EXPECT_EQ(service->requestsTo(FakeKeyService::kProvisionPath).size(), 2u);
    EXPECT_EQ(w.fmythread->etape(), etapeGetMadDone);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeSmsChoice);
    tick();  // SMS asked for
    auto sms = service->requestsTo(FakeKeyService::kSmsPath);
    ASSERT_EQ(sms.size(), 1u);
    // send=1 because checkdejacode was left unchecked.
    EXPECT_EQ(sms[0].query, "mediaid=123456&send=1");
    EXPECT_EQ(w.fmythread->etape(), etapeSendSmsDone);
    tick();
    EXPECT_EQ(w.fmythread->etape(), etapeAskCode);
    w.faskcode = [&] { w.codedinstallation->setText(QStringLiteral("0123456789-0123456789-0123456789-01234567")); };
    tick();                                            // code given: download starts (the description lists no key)
    EXPECT_TRUE(w.fmythread->finstallcode.isEmpty());  // wiped after the download stage
    EXPECT_NE(w.fmythread->etape(), etapeAskCode);
    // directory, provision twice, SMS, download
    EXPECT_EQ(w.fmythread->fcompteur.load(), 5);
}

// The held answer keeps the worker running. The quit button counts one quit through the fixture.
// The answer is then released so that destroying the window can wait for the run to finish.
TEST_F(TickServiceTest, QuitWhileTheWorkerWaits) {
    service->setAnswers(FakeKeyService::kDirectoryPath,
                        {FakeAnswer::text(service->directoryAnswer(), FakeAnswer::kHeld)});
    Window1 &w = open();
    w.Vie();  // the worker now waits for the slow answer
    ASSERT_TRUE(service->waitForRequests(1));
    EXPECT_TRUE(w.fmythread->isRunning());
    w.PushButton2->click();
    EXPECT_EQ(quits, 1);
    // Taking the window down while the run is under way waits for it cleanly.
    service->release();
    window.reset();
}

// The child builds a real Window1 and stops its timer so only the direct Vie starts a run. Exit
// code 3 marks a failed precondition and 4 marks a quit that returned, so exit code 0 proves the
// quit ends the process at once while the worker is blocked. The threadsafe death-test style is
// needed because threads exist.
TEST_F(TickServiceTest, QuitterEndsTheProcessAtOnceWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    service->setAnswers(FakeKeyService::kDirectoryPath,
                        {FakeAnswer::text(service->directoryAnswer(), FakeAnswer::kHeld)});
    EXPECT_EXIT(
        {
            Window1 w;  // the real quit
            w.fmytimer->stop();
            w.Vie();
            if (!service->waitForRequests(1) || !w.fmythread->isRunning()) std::_Exit(3);
            w.PushButton2->click();
            std::_Exit(4);  // not reached
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
