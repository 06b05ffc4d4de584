// Ctrl+Q ends the program with status 0 from every window: the main window,
// the installation-code dialog and the questionnaire (the page having the
// keyboard focus). Each case runs in a child process of its own, with the
// program's real quit.
#include "Window1.h"
#include "QtTestSupport.h"
#include "Window2.h"
#include "mytimer.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
