#pragma once

#include "QtTestSupport.h"
#include "Window1.h"
#include "mytimer.h"
#include "worker/mythread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

// Three writable key folders in a temporary folder, pointed at by the
// settings, and a main window whose tick is driven by hand with a clock of
// the test's own. Quitting is recorded instead of ending the process.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override {
        for (const char *sub : {"v1", "v1b", "v2"}) ASSERT_TRUE(QDir(keys.path()).mkpath(QString::fromLatin1(sub)));
        qputenv("KEYFETCH_KEYDIR_V1", (keys.path() + "/v1/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V1_SECONDARY", (keys.path() + "/v1b/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V2", (keys.path() + "/v2/").toUtf8());
        qputenv("KEYFETCH_WEBSITE_HOST", "site.test");
        // The private work folder, which the first tick makes, in a runtime
        // folder of the test's own.
        QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", work.path().toUtf8());
    }

    void TearDown() override { window.reset(); }

    Window1 &open() {
        window = std::make_unique<Window1>();
        window->fmytimer->stop();
        window->fnow = [this] { return clock; };
        window->fquit = [this] { ++quits; };
        window->faskcode = [] {};
        window->fopennavigator = [] {};
        return *window;
    }

    // One tick, then wait for the run it may have started.
    void tick() {
        window->Vie();
        window->fmythread->join();
        QCoreApplication::processEvents();
    }

    // Newest entry first; entries are split at their time stamps.
    QString logText() const { return window->logfield->toPlainText(); }
    QStringList logLines() const { return logText().split(QLatin1Char('\n')); }

    qttest::TempFolder keys{"keyfetch-keys"};
    qttest::TempFolder work{"keyfetch-runtime"};
    QDateTime clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    std::unique_ptr<Window1> window;
    int quits = 0;
};
