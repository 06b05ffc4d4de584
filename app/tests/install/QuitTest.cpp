// Ctrl+Q ends the program with status 0 from every window: the main window,
// the installation-code dialog and the questionnaire (the page having the
// keyboard focus). Each case runs in a child process of its own, with the
// program's real quit.
#include "InstallTestSupport.h"
#include "ServiceKeys.h"
#include "Window1.h"
#include "QtTestSupport.h"
#include "Window2.h"
#include "mytimer.h"
#include "worker/mythread.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int notQuit = 3;   // the window closed, the program went on
constexpr int noModal = 4;   // the window never came up
constexpr int timedOut = 5;  // nothing happened

// Presses Ctrl+Q on the window `find` returns, once it is up and active, on
// the focus widget inside it.
void pressQuitOn(std::function<QWidget *()> find) {
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, find] {
        QWidget *window = find();
        if (!window || !window->isVisible()) return;
        timer->stop();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, qttest::deadlineMs())) ::_exit(noModal);
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    });
    timer->start(50);
    QTimer::singleShot(qttest::deadlineMs(), [] { ::_exit(timedOut); });
}

class QuitTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitTest, FromTheMainWindow) {
    EXPECT_EXIT(
        {
            Window1 window;
            window.fmytimer->stop();
            pressQuitOn([&window]() -> QWidget * { return &window; });
            window.show();
            // The quit ends the process during this wait; a window that
            // closes without it does not.
            (void)qttest::waitFor([&window] { return !window.isVisible(); });
            ::_exit(notQuit);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(QuitTest, FromTheCodeDialog) {
    EXPECT_EXIT(
        {
            Window1 window;
            window.fmytimer->stop();
            window.show();
            pressQuitOn([] { return QApplication::activeModalWidget(); });
            window.faskcode();
            ::_exit(notQuit);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(QuitTest, FromTheQuestionnaire) {
    EXPECT_EXIT(
        {
            Window1 window;
            window.fmytimer->stop();
            window.show();
            pressQuitOn([]() -> QWidget * {
                auto *questionnaire = qobject_cast<Window2 *>(QApplication::activeModalWidget());
                if (questionnaire) questionnaire->HTMLViewer1()->setFocus();
                return questionnaire;
            });
            window.fopennavigator();
            ::_exit(notQuit);
        },
        testing::ExitedWithCode(0), "");
}

// Ctrl+Q while the cipher tool runs: the tool has ended when the program
// has, and no key is written afterwards. The tool is a wrapper that waits at
// a gate (a FIFO) before it starts the real one; this process takes in the
// orphans of the program, so it sees whether the tool was still there.
TEST_F(QuitTest, WhileTheCipherToolRuns) {
    const installtest::SharedFolder shared;
    const std::string pidFile = shared.file("tool.pid"), gate = shared.file("gate"), keys = shared.file("keys/");
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    EXPECT_EXIT(
        {
            installtest::Folders folders;
            ::mkdir(keys.c_str(), 0700);
            ::mkfifo(gate.c_str(), 0600);
            const std::string wrapper = shared.file("ZorV2AESUtility");
            installtest::writeFile(QString::fromStdString(wrapper),
                                   QByteArray::fromStdString("#!/bin/sh\necho $$ > '" + pidFile + ".new'\nmv '" +
                                                             pidFile + ".new' '" + pidFile + "'\nread go < '" + gate +
                                                             "'\nexec '" + installtest::cipherTool() +
                                                             "' \"$@\"\n"));
            ::chmod(wrapper.c_str(), 0700);
            qputenv("KEYFETCH_AESUTILITY", QByteArray::fromStdString(wrapper));
            qputenv("KEYFETCH_KEYDIR_V2", QByteArray::fromStdString(keys));

            FakeKeyService &service = installtest::service();
            ServiceKeys maker(installtest::cipherTool(), installtest::kCode);
            const std::string files = maker.publish(service, {{"K1", 2, "dupont.225", 0, std::string(300, 'k')}});
            Window1 window;
            window.fmytimer->stop();
            mythread &worker = *window.fmythread;
            worker.furl = {QString::fromStdString(service.keysUrl())};
            worker.fumid = "UMID";
            worker.fmediaid = "42";
            worker.fotp = SecretText::copyOf("otp");
            worker.finstallcode = SecretText::copyOf(installtest::kCode);
            worker.fxmlslices = QString::fromStdString(ServiceKeys::provisionAnswer(files, 1));
            worker.setetape(etapeGetSlices);
            worker.start();
            window.show();
            pressQuitOn([&]() -> QWidget * { return QFile::exists(QString::fromStdString(pidFile)) ? &window : nullptr; });
            // The quit ends the process during this wait.
            QTest::qWait(qttest::deadlineMs());
            ::_exit(notQuit);
        },
        testing::ExitedWithCode(0), "");

    const pid_t tool = installtest::waitForPidFile(pidFile);
    ASSERT_NE(tool, 0);
    // A tool still waiting at the gate would go on now and write the key.
    const int opened = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0) {
        (void)!::write(opened, "go\n", 3);
        ::close(opened);
    }
    const int status = installtest::endOf(tool);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(status == installtest::endedElsewhere || (status != -1 && WIFSIGNALED(status)))
        << "the tool went on after the quit: " << status;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keys + "dupont.225")));
}

}  // namespace
