/*
 * Tests Window1 apart from its tick: the designed layout, captions, tooltips and initial control
 * states, how controls follow the smallest window size, the log format, the OK enabling rule,
 * keyboard and quit paths, the menus, and handlepushlog draining the worker's mailboxes. Each test
 * takes its window from the fixture's open(), and uses the fixture's clock, quits counter and log
 * readers.
 */
#include "App.h"
#include "MainMenuBar.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest/QTest>

namespace {

// Expected state of one named child widget in the designed layout.
struct ControlRow {
    const char *name;
    QRect geometry;
    const char *text;  // caption or label text (nullptr: not checked)
    // compteur and codedinstallation are the only rows expected hidden.
    bool visible;
};

class Window1Test : public WindowFixture {};

// Each control is found by object name. Labels must show plain text, so markup in any text is
// never interpreted. The central widget has the designed size of 1014 by 622.
TEST_F(Window1Test, ControlsAsDesigned) {
    Window1 &w = open();
    const ControlRow rows[] = {
        {"Label1", {20, 99, 86, 20}, "Média ID : ", true},
        {"mediaid", {118, 98, 76, 25}, "", true},
        {"status", {20, 227, 734, 20}, "", true},
        {"PushButtonok", {914, 582, 80, 20}, "OK", true},
        {"PushButton2", {822, 582, 80, 20}, "Quitter", true},
        {"logfield", {10, 259, 992, 310}, nullptr, true},
        {"heure", {68, 206, 86, 17}, "", true},
        {"versioninfos", {20, 593, 308, 20}, "V2.0.4 © 2026 Zorvanel", true},
        {"compteur", {869, 112, 133, 20}, "", false},
        {"status1", {20, 181, 174, 20}, "Résumé des opérations :", true},
        {"checkfdebug", {10, 571, 201, 20}, "Informations détaillées", true},
        {"Label6", {20, 7, 580, 79}, nullptr, true},
        {"otp", {303, 98, 534, 22}, "", true},
        {"Labelotp", {206, 99, 86, 20}, "OTP", true},
        {"checkdejacode",
         {42, 131, 664, 20},
         "J'ai déjà reçu mon code d'installation par SMS (ou courrier, email...), (Il ne s'agit pas du mot de "
         "passe).",
         true},
        {"codedinstallation", {948, 188, 66, 25}, "Untitled", false},
        {"checkoksupport", {42, 156, 664, 20}, "Envoyer au support technique la liste des clefs installées", true},
        {"Label7", {20, 203, 44, 20}, "Heure :", true},
    };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qttest::deadlineMs()));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Téléchargement des clefs ZORVANEL™"));
    EXPECT_EQ(w.centralWidget()->size(), QSize(1014, 622));
    for (const ControlRow &row : rows) {
        SCOPED_TRACE(row.name);
        auto *control = w.findChild<QWidget *>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_EQ(control->isVisible(), row.visible);
        if (!row.text) continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            text = label->text();
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            text = button->text();
        } else if (auto *line = qobject_cast<QLineEdit *>(control)) {
            text = line->text();
        }
        EXPECT_EQ(text, QString::fromUtf8(row.text));
    }
    EXPECT_FALSE(w.codedinstallation->isEnabled());
    EXPECT_EQ(w.Label6->text(),
              QStringLiteral("Cet utilitaire vous permet de télécharger vos clefs personnelles ZORVANEL™. \n\n"
                             "Dans votre espace personnel sur le site site.test, vous trouverez un lien vous "
                             "permettant de pré-renseigner les champs ci-dessous.\n"));
    EXPECT_EQ(w.mediaid->toolTip(),
              QStringLiteral("Indiquez le numéro de Média virtuel à télécharger (automatiquement renseigné si "
                             "vous cliquez sur le lien de téléchargement dans votre espace personne sur "
                             "site.test)"));
    EXPECT_EQ(w.otp->toolTip(), QStringLiteral("un OTP (one time password, est un mot de passe à usage unique)"));
    EXPECT_EQ(w.Labelotp->toolTip(),
              QStringLiteral("c'est un mot de passe à usage unique renseigné par les pages personnelles lors "
                             "de la demande de téléchargement d'un média"));
    EXPECT_EQ(w.checkoksupport->toolTip(),
              QStringLiteral("En fin d'installation, la liste des clefs présentes (le nom des fichiers) sera "
                             "envoyé au support technique et lié à votre dossier pour faciliter le support "
                             "technique éventuel."));
    EXPECT_EQ(w.status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(w.logfield->isReadOnly());
    EXPECT_TRUE(w.checkoksupport->isChecked());
    EXPECT_FALSE(w.checkdejacode->isChecked());
    EXPECT_FALSE(w.checkfdebug->isChecked());
}

// Resizing to 400 by 200 is held at 800 by 400, which is 214 narrower and 222 lower than the
// design. The log field shrinks by both amounts, from 992 by 310 to 778 by 88. The buttons keep
// their right margins of 20 and 112 and a bottom margin of 20. The bottom-left controls move up
// 222, compteur moves left 214, and mediaid stays put.
TEST_F(Window1Test, AnchorsAtTheSmallestSize) {
    Window1 &w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qttest::deadlineMs()));
    w.resize(400, 200);  // held at the minimum
    QCoreApplication::processEvents();
    ASSERT_EQ(w.centralWidget()->size(), QSize(800, 400));
    EXPECT_EQ(w.logfield->geometry(), QRect(10, 259, 778, 88));
    EXPECT_EQ(w.PushButtonok->geometry(), QRect(800 - 20 - 80, 400 - 20 - 20, 80, 20));
    EXPECT_EQ(w.PushButton2->geometry(), QRect(800 - 112 - 80, 400 - 20 - 20, 80, 20));
    EXPECT_EQ(w.checkfdebug->geometry(), QRect(10, 571 - 222, 201, 20));
    EXPECT_EQ(w.versioninfos->geometry(), QRect(20, 593 - 222, 308, 20));
    EXPECT_EQ(w.compteur->geometry(), QRect(869 - 214, 112, 133, 20));
    EXPECT_EQ(w.mediaid->geometry(), QRect(118, 98, 76, 25));
}

TEST_F(Window1Test, OpeningState) {
    Window1 &w = open();
    // fetape 1 means the folder check has not run yet.
    EXPECT_EQ(w.fetape, 1);
    EXPECT_EQ(w.fmythread->etape(), etapeGetServices);
    EXPECT_EQ(w.fmythread->fumid, w.fumid);
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    EXPECT_FALSE(w.mediaid->isEnabled());
    EXPECT_FALSE(w.otp->isEnabled());
    // A repeating one-second timer drives Vie.
    EXPECT_TRUE(w.fmytimer->isSingleShot() == false);
    EXPECT_EQ(w.fmytimer->interval(), 1000);
    const QStringList lines = logLines();
    // The opening entry plus the empty line after its final line end.
    ASSERT_EQ(lines.size(), 2);  // one entry and its line end
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Initialisation....    Version : 2.0.4")));
}

// Every entry is prefixed with the clock's stamp and a space, is followed by a line end, and goes
// on top. An empty entry still gets its stamp, and an entry containing a newline is kept whole.
TEST_F(Window1Test, LogEntriesNewestFirstWithTimeStamps) {
    Window1 &w = open();
    w.logfield->clear();
    clock = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    w.AppendToLog(QStringLiteral("first"));
    clock = QDateTime(QDate(2026, 1, 2), QTime(13, 14, 15));
    w.AppendToLog(QString());
    w.AppendToLog(QStringLiteral("a\nb"));
    EXPECT_EQ(logText(), QStringLiteral("2026-01-02 13:14:15 a\nb\n2026-01-02 13:14:15 \n2026-01-02 03:04:05 first\n"));
}

// OK is enabled only while the request controls are enabled and both fields hold text. clearfields
// empties mediaid, which turns OK off again.
TEST_F(Window1Test, OkButtonRule) {
    Window1 &w = open();
    // Disabled request controls: typing never enables OK.
    w.mediaid->setText(QStringLiteral("M"));
    w.otp->setText(QStringLiteral("O"));
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    w.clearfields();
    w.otp->setText(QStringLiteral("O"));
    w.enabledisablerequest(true);
    EXPECT_TRUE(w.mediaid->isEnabled());
    EXPECT_FALSE(w.PushButtonok->isEnabled());
    w.mediaid->setText(QStringLiteral("M"));
    EXPECT_TRUE(w.PushButtonok->isEnabled());
    w.clearfields();
    EXPECT_EQ(w.mediaid->text(), QString());
    EXPECT_FALSE(w.PushButtonok->isEnabled());
}

// PushButtonok_Action changes only etapeIdle, to etapeRequest. Every other stage, including
// etapeRequest on the second call, is left as it is.
TEST_F(Window1Test, OkOnlyTurnsIdleIntoRequest) {
    Window1 &w = open();
    for (qint64 stage :
         {qint64(etapeGetServices), qint64(etapeGetMad), qint64(etapeWaitRetry), qint64(etapeGetSlicesRunning)}) {
        w.fmythread->setetape(stage);
        w.PushButtonok_Action();
        EXPECT_EQ(w.fmythread->etape(), stage);
    }
    w.fmythread->setetape(etapeIdle);
    w.PushButtonok_Action();
    w.PushButtonok_Action();
    EXPECT_EQ(w.fmythread->etape(), etapeRequest);
}

// Return in a field acts only when OK is enabled, and Escape quits. waitFor is used because both
// effects may arrive through queued events.
TEST_F(Window1Test, ReturnPressesOkOnlyWhenEnabledEscapeQuits) {
    Window1 &w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qttest::deadlineMs()));
    w.activateWindow();
    w.fmythread->setetape(etapeIdle);
    w.enabledisablerequest(true);
    w.mediaid->setFocus();
    QTest::keyClick(w.mediaid, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.fmythread->etape(), etapeIdle);
    w.mediaid->setText(QStringLiteral("M"));
    w.otp->setText(QStringLiteral("O"));
    QTest::keyClick(w.mediaid, Qt::Key_Return);
    EXPECT_TRUE(qttest::waitFor([&] { return w.fmythread->etape() == etapeRequest; }));
    EXPECT_EQ(quits, 0);
    QTest::keyClick(w.otp, Qt::Key_Escape);
    EXPECT_TRUE(qttest::waitFor([&] { return quits == 1; }));
}

// The button, the File menu's quit action and closing the window each count one quit. The window
// stays visible after close(), so the close itself is held back.
TEST_F(Window1Test, EveryWayOutQuits) {
    Window1 &w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qttest::deadlineMs()));
    w.PushButton2->click();
    EXPECT_EQ(quits, 1);
    w.FileQuit()->trigger();
    EXPECT_EQ(quits, 2);
    w.close();
    EXPECT_EQ(quits, 3);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.FileQuit()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Two separators split the Edit items into undo, clipboard and select-all groups; Effacer has no
// shortcut.
TEST_F(Window1Test, MenuBar) {
    Window1 &w = open();
    QStringList titles;
    for (QAction *a : w.menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Fichier"), QStringLiteral("Édition")}));
    EXPECT_EQ(w.FileMenu()->title(), QStringLiteral("Fichier"));
    EXPECT_EQ(w.FileQuit()->text(), QStringLiteral("&Quit"));
    QStringList edit;
    for (QAction *a : w.EditMenu()->actions())
        edit << (a->isSeparator() ? QStringLiteral("-") : a->text() + QLatin1Char('|') + a->shortcut().toString());
    EXPECT_EQ(edit, (QStringList{"Annuler|Ctrl+Z", "-", "Couper|Ctrl+X", "Copier|Ctrl+C", "Coller|Ctrl+V", "Effacer|",
                                 "-", "Tout Selectionner|Ctrl+A"}));
    EXPECT_NE(w.EditSeparator1(), nullptr);
    EXPECT_NE(w.EditSeparator2(), nullptr);

    // Edit items act on the text field that has the focus.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qttest::deadlineMs()));
    w.activateWindow();
    w.enabledisablerequest(true);
    w.mediaid->setText(QStringLiteral("12345"));
    w.mediaid->setFocus();
    QApplication::setActiveWindow(&w);
    ASSERT_EQ(QApplication::focusWidget(), w.mediaid);
    w.EditSelectAll()->trigger();
    EXPECT_EQ(w.mediaid->selectedText(), QStringLiteral("12345"));
    w.EditClear()->trigger();
    EXPECT_EQ(w.mediaid->text(), QString());
    w.EditUndo()->trigger();
    EXPECT_EQ(w.mediaid->text(), QStringLiteral("12345"));
}

// Each click changes fdebug on the worker at once, with no tick needed.
TEST_F(Window1Test, DetailBoxReachesTheWorkerAtOnce) {
    Window1 &w = open();
    w.checkfdebug->click();
    EXPECT_TRUE(w.fmythread->fdebug.load());
    w.checkfdebug->click();
    EXPECT_FALSE(w.fmythread->fdebug.load());
}

// Log mailbox entries are written in the order they were pushed, so B ends up on top. For the
// status only the last push counts. A second call with both mailboxes empty changes neither the
// log nor the status.
TEST_F(Window1Test, HandPushLogDrainsBothMailboxesOnce) {
    Window1 &w = open();
    w.logfield->clear();
    w.fmythread->pushtolog(QStringLiteral("A"));
    w.fmythread->pushtolog(QStringLiteral("B"));
    w.fmythread->pushtostatus(QStringLiteral("S1"));
    w.fmythread->pushtostatus(QStringLiteral("S2"));
    w.handlepushlog();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("2026-03-04 05:06:07 B"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" A")));
    EXPECT_EQ(w.status->text(), QStringLiteral("S2"));
    w.setstatus(QStringLiteral("kept"));
    w.handlepushlog();
    EXPECT_EQ(logLines().size(), 3);
    EXPECT_EQ(w.status->text(), QStringLiteral("kept"));
}

}  // namespace
