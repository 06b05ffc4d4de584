// Test helper: runs a part of keyfetch in a process of its own, which the
// test starts, watches and (past its deadline) kills, so that a regression
// fails the test instead of hanging it.
//
//   keyfetchprobe orphan PIDFILE
//       Runs `exec sleep 600` (its shell writes its process id to PIDFILE)
//       through ChildProcess on a thread and, once it runs, ends without the
//       program's quit, as a killed program would: status 0.
//   keyfetchprobe stop SCRIPT PIDFILE
//       Runs `sh -c SCRIPT sh PIDFILE` through ChildProcess on a thread; once
//       PIDFILE holds the shell's id, ChildProcess::stopAll(). Prints
//       "status N" (the run's exit status) and ends with 0, or with 10 (no
//       id came), 11 (the child was still there when stopAll returned) or 12
//       (a run after stopAll started).
//   keyfetchprobe install WAY
//       The program as main() starts it (the hand-over claimed, the signals
//       caught, the main window shown and active), its worker in the
//       download stage: keys of the description $KEYFETCHPROBE_SLICES, from
//       the key server $KEYFETCHPROBE_SERVER, with the tests' installation
//       code. A line on the standard input quits it by WAY: button, menu,
//       ctrl-q, escape, close; with "signal" only a signal ends it.
//   keyfetchprobe code-dialog [WAY]
//       The program as for install, its worker as the SMS request leaves it
//       (the download of $KEYFETCHPROBE_SLICES from $KEYFETCHPROBE_SERVER to
//       follow); its tick opens the installation-code dialog, where a short
//       code is typed in and OK pressed: the dialog's request goes to the
//       short-code service. A line on the standard input quits it by WAY:
//       button, menu, ctrl-q, escape, close in the main window, dialog-ctrl-q
//       in the dialog; without WAY (or with "signal") only a signal ends it.
//       Once the dialog has closed, the program goes on.
//   keyfetchprobe scan
//       A whole installation (the service and the settings are the test's),
//       started from a link with a one-time code made here, then a search of
//       the process's memory for that code in each encoding the program
//       uses: 0 when none was found, 1 when some was (listed on the standard
//       error), 20-25 when the installation did not come to its end.
//   keyfetchprobe quit-while-asking
//       The main window's first tick, driven by hand: its worker asks the
//       service directory (the service and the settings are the test's). A
//       line on the standard input presses "Quitter". The quit ends the
//       process with 0; 3: the program went on, 6: the worker was no longer
//       waiting for the answer when the line came, 7: its wait ended (the
//       answer came, or the request's own time-out) before the end began.
//   keyfetchprobe quit-from WINDOW
//       Ctrl+Q on the main window, the installation-code dialog or the
//       questionnaire (main, dialog, questionnaire), on the widget that has
//       the focus there. The quit ends the process with 0; 3: the program
//       went on, 4: the window never became active, 5: nothing happened.
// Exit status 2: bad arguments.
#include "App.h"
#include "InstallTestSupport.h"
#include "OpenUrlHandoff.h"
#include "ProgramEnd.h"
#include "QtTestSupport.h"
#include "SecretText.h"
#include "Window1.h"
#include "ModalDriver.h"
#include "Window2.h"
#include "getinstallationcode.h"
#include "mytimer.h"
#include "worker/ChildProcess.h"
#include "worker/Quitting.h"
#include "worker/mythread.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <vector>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int badArguments = 2;
constexpr int notQuit = 3;
constexpr int notActive = 4;
constexpr int timedOut = 5;
constexpr int notWaiting = 6;
constexpr int waitEnded = 7;

int orphan(const std::string &pidFile) {
    std::thread([pidFile] {
        ChildProcess::run("/bin/sh", {"-c", "echo $$ > \"$1\"; exec sleep 600", "sh", QString::fromStdString(pidFile)});
    }).detach();
    installtest::waitForPidFile(pidFile);
    ::_exit(0);
}

int stop(const QString &script, const std::string &pidFile) {
    int status = -2;
    std::thread runner([&] {
        status = ChildProcess::run("/bin/sh", {"-c", script, "sh", QString::fromStdString(pidFile)}).exitStatus;
    });
    const pid_t pid = installtest::waitForPidFile(pidFile);
    if (pid == 0) ::_exit(10);
    ChildProcess::stopAll();
    // Ended already: the process is gone, a zombie not yet reaped (Z) or
    // being reaped by the runner meanwhile (X).
    const std::string state = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = state.rfind(')');
    const char mark = close == std::string::npos || close + 2 >= state.size() ? '?' : state[close + 2];
    const bool ended = state.empty() || mark == 'Z' || mark == 'X';
    runner.join();
    std::printf("status %d\n", status);
    std::fflush(stdout);
    if (!ended) return 11;
    if (ChildProcess::run("/bin/true", {}).started) return 12;
    return 0;
}

// The download stage as the tick starts it once the code is known.
void startDownload(mythread &worker) {
    worker.furl = {qEnvironmentVariable("KEYFETCHPROBE_SERVER")};
    worker.fumid = QStringLiteral("UMID");
    worker.fmediaid = QStringLiteral("42");
    worker.fotp = SecretText::copyOf(QStringLiteral("otp"));
    worker.finstallcode = SecretText::copyOf(installtest::kCode);
    worker.fxmlslices = qEnvironmentVariable("KEYFETCHPROBE_SLICES");
    worker.setetape(etapeGetSlices);
    worker.start();
}

// Presses the quit of `way` on the window.
bool quitBy(Window1 &window, const QByteArray &way) {
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    if (way == "button")
        window.PushButton2->click();
    else if (way == "menu")
        window.FileQuit()->trigger();
    else if (way == "ctrl-q")
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    else if (way == "escape")
        QTest::keyClick(focus, Qt::Key_Escape);
    else if (way == "close")
        window.close();
    else
        return false;
    return true;
}

// When the test writes a line on the standard input, quits by `way` with
// `quit` (a signal comes from the test itself); a quit that does not end the
// process ends it with notQuit, and so does the test's going.
void quitOnTheTestsWord(QSocketNotifier &input, Window1 &window, const QByteArray &way,
                        bool (*quit)(Window1 &, const QByteArray &)) {
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&window, way, quit] {
        char line[64];
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) ::_exit(notQuit);  // the test has gone
        if (way == "signal") return;
        if (!quit(window, way)) ::_exit(badArguments);
        // The quit ends the process; a way that does not goes on here.
        QTimer::singleShot(0, [] { ::_exit(notQuit); });
    });
}

int install(int argc, char **argv, const QByteArray &way) {
    OpenUrlHandoff handoff;
    if (handoff.start(QString()) != OpenUrlHandoff::Start::First) return notQuit;
    App app(argc, argv);
    ProgramEnd::catchSignals();
    QObject::connect(&handoff, &OpenUrlHandoff::received, &app, [&app](const QString &url) {
        if (!url.isEmpty()) app.Event_HandleAppleEvent(url, QStringLiteral("GURL"), QStringLiteral("GURL"));
    });
    handoff.serve();

    Window1 window;
    window.fmytimer->stop();
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, qttest::deadlineMs())) return notActive;
    startDownload(*window.fmythread);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    quitOnTheTestsWord(input, window, way, quitBy);
    app.exec();
    return notQuit;
}

// Quits by `way` while the code dialog is up: a key in the dialog, or any
// way in the main window, which the user brings to the front first. (The
// dialog's window counts as active for the main window's own test, so the
// wait is for the application's active window.)
bool quitBesideTheDialog(Window1 &window, const QByteArray &way) {
    const bool inTheDialog = way == "dialog-ctrl-q";
    QWidget *front = inTheDialog ? static_cast<QWidget *>(shownCodeDialog()) : &window;
    if (!front) return false;
    front->activateWindow();
    if (!qttest::waitFor([front] { return QApplication::activeWindow() == front; })) ::_exit(notActive);
    if (!inTheDialog) return quitBy(window, way);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : front, Qt::Key_Q, Qt::ControlModifier);
    return true;
}

int codeDialog(int argc, char **argv, const QByteArray &way) {
    OpenUrlHandoff handoff;
    if (handoff.start(QString()) != OpenUrlHandoff::Start::First) return notQuit;
    App app(argc, argv);
    ProgramEnd::catchSignals();
    handoff.serve();

    Window1 window;
    window.fmytimer->stop();
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, qttest::deadlineMs())) return notActive;
    mythread &worker = *window.fmythread;
    worker.furl = {qEnvironmentVariable("KEYFETCHPROBE_SERVER")};
    worker.fumid = QStringLiteral("UMID");
    worker.fmediaid = QStringLiteral("42");
    worker.fotp = SecretText::copyOf(QStringLiteral("otp"));
    worker.fxmlslices = qEnvironmentVariable("KEYFETCHPROBE_SLICES");
    worker.ferror = 0;
    worker.setetape(etapeAskCode);

    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&typist] {
        getinstallationcode *dialog = shownCodeDialog();
        if (!dialog) return;
        typist.stop();
        dialog->codedinstallation()->setText(QStringLiteral("AB12"));
        dialog->PushButton1()->click();
    });
    typist.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    quitOnTheTestsWord(input, window, way, quitBesideTheDialog);
    // The tick at the code dialog; once it has closed, the download (or,
    // after a Cancel, nothing) follows.
    window.Vie();
    app.exec();
    return notQuit;
}

// The program's worker, which ends the process (7) when its wait for the
// service directory ends before the program's end has begun: the answer
// came, or the request gave up at its own time-out. A quit that waited for
// the worker would end the process only after that.
class WatchedWorker : public mythread {
public:
    using mythread::mythread;
    bool getservices() override {
        const bool found = mythread::getservices();
        if (!Quitting::requested()) ::_exit(waitEnded);
        return found;
    }
};

int quitWhileAsking(int argc, char **argv) {
    App app(argc, argv);
    Window1 window;
    window.fmytimer->stop();
    window.fmythread = std::make_unique<WatchedWorker>(*window.URLConnection1);
    window.fmythread->initcreate();
    window.Vie();
    char line[64];
    if (::read(STDIN_FILENO, line, sizeof line) <= 0) return notQuit;  // the test has gone
    if (!window.fmythread->isRunning()) return notWaiting;
    window.PushButton2->click();
    // The quit ends the process; going on, the window would wait here for
    // its worker and the held answer.
    ::_exit(notQuit);
}

// Presses Ctrl+Q on the window `find` returns, once it is up and active, on
// the focus widget inside it.
void pressQuitOn(std::function<QWidget *()> find) {
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, find] {
        QWidget *window = find();
        if (!window || !window->isVisible()) return;
        timer->stop();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, qttest::deadlineMs())) ::_exit(notActive);
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    });
    timer->start(50);
    QTimer::singleShot(qttest::deadlineMs(), [] { ::_exit(timedOut); });
}

int quitFrom(int argc, char **argv, const QByteArray &which) {
    App app(argc, argv);
    Window1 window;
    window.fmytimer->stop();
    window.show();
    if (which == "main") {
        pressQuitOn([&window]() -> QWidget * { return &window; });
        // The quit ends the process during this wait; a window that closes
        // without it does not.
        (void)qttest::waitFor([&window] { return !window.isVisible(); });
    } else if (which == "dialog") {
        pressQuitOn([]() -> QWidget * { return shownCodeDialog(); });
        window.faskcode();
    } else if (which == "questionnaire") {
        pressQuitOn([]() -> QWidget * {
            auto *questionnaire = qobject_cast<Window2 *>(QApplication::activeModalWidget());
            if (questionnaire) questionnaire->HTMLViewer1()->setFocus();
            return questionnaire;
        });
        window.fopennavigator();
    } else {
        return badArguments;
    }
    return notQuit;
}

// A region of its own for what the memory scan needs (the code in each
// encoding it looks for, the bytes it reads), left out of the scan.
struct ScanScratch {
    static constexpr std::size_t size = 1 << 20;
    char *base = static_cast<char *>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::size_t used = 0;
    char *take(std::size_t bytes) {
        char *at = base + used;
        used += bytes;
        return at;
    }
    bool holds(std::uintptr_t start, std::uintptr_t end) const {
        return start < std::uintptr_t(base) + size && std::uintptr_t(base) < end;
    }
};

struct Needle {
    const char *name;
    const char *bytes;
    std::size_t size;
};

// Each readable, writable mapping of this process is read through
// /proc/self/mem and searched; what is found goes to standard error.
int countInMemory(ScanScratch &scratch, const std::vector<Needle> &needles) {
    std::FILE *maps = std::fopen("/proc/self/maps", "re");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) return -1;
    constexpr std::size_t chunk = 256 * 1024, overlap = 256;
    char *buffer = scratch.take(chunk + overlap);
    int found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w' || end - start > (1ul << 32) || scratch.holds(start, end)) continue;
        for (unsigned long at = start; at < end; at += chunk) {
            const std::size_t want = std::min<unsigned long>(chunk + overlap, end - at);
            const ssize_t got = ::pread(mem, buffer, want, off_t(at));
            if (got <= 0) break;
            for (const Needle &needle : needles) {
                for (const char *hit = buffer;
                     (hit = static_cast<const char *>(
                          ::memmem(hit, std::size_t(got) - std::size_t(hit - buffer), needle.bytes, needle.size)));
                     ++hit) {
                    if (std::size_t(hit - buffer) >= chunk) break;  // the next chunk's
                    ++found;
                    std::fprintf(stderr, "%s at %#lx (%s)\n", needle.name, at + (hit - buffer), line);
                }
            }
        }
    }
    std::memset(buffer, 0, chunk + overlap);
    ::close(mem);
    std::fclose(maps);
    return found;
}

// A whole installation started from a link, then the scan: 0 when nothing
// was found.
int scanAfterAnInstallation(int argc, char **argv) {
    App app(argc, argv);
    ScanScratch scratch;
    // A code made here, now: no other copy of it exists in the program.
    constexpr std::size_t codeSize = 24;
    char *code = scratch.take(codeSize);
    const int random = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (random < 0 || ::read(random, code, codeSize) != ssize_t(codeSize)) return 20;
    ::close(random);
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789 +!*";
    for (std::size_t i = 0; i < codeSize; ++i) code[i] = alphabet[std::uint8_t(code[i]) % (sizeof alphabet - 1)];
    code[3] = '+';  // at least one byte that encoding changes
    char *encoded = scratch.take(codeSize * 3);
    std::size_t encodedSize = 0;
    for (std::size_t i = 0; i < codeSize; ++i) {
        const char c = code[i];
        if (std::isalnum(std::uint8_t(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded[encodedSize++] = c;
        } else {
            encoded[encodedSize++] = '%';
            encoded[encodedSize++] = "0123456789ABCDEF"[std::uint8_t(c) >> 4];
            encoded[encodedSize++] = "0123456789ABCDEF"[std::uint8_t(c) & 15];
        }
    }
    auto wide = [&](const char *text, std::size_t size) {
        char *out = scratch.take(size * 2);
        for (std::size_t i = 0; i < size; ++i) {
            out[2 * i] = text[i];
            out[2 * i + 1] = 0;
        }
        return out;
    };
    const std::vector<Needle> needles = {
        {"UTF-8", code, codeSize},
        {"percent-encoded", encoded, encodedSize},
        {"percent-encoded UTF-16", wide(encoded, encodedSize), encodedSize * 2},
        {"UTF-16", wide(code, codeSize), codeSize * 2},
    };

    Window1 window;
    window.fmytimer->stop();
    ModalDriver driver;
    auto tick = [&] {
        window.Vie();
        window.fmythread->join();
        QCoreApplication::processEvents();
    };
    // Bounds against a hang only: each loop ends once its step is done.
    for (int i = 0; i < 50 && window.fmythread->etape() != etapeIdle; ++i) tick();
    if (window.fmythread->etape() != etapeIdle) return 21;

    // The link, as the program takes it from its command line.
    {
        // Made in place: no temporary text holds the code.
        const QLatin1StringView prefix("zorvanel://mediaid=0042&otp=");
        QString link(prefix.size() + qsizetype(encodedSize), Qt::Uninitialized);
        QChar *out = link.data();
        for (char c : prefix) *out++ = QLatin1Char(c);
        for (std::size_t i = 0; i < encodedSize; ++i) *out++ = QLatin1Char(encoded[i]);
        auto *app = qobject_cast<App *>(QCoreApplication::instance());
        if (!app) return 22;
        app->Event_HandleAppleEvent(link, QStringLiteral("GURL"), QStringLiteral("GURL"));
        SecretText::wipeEverywhere(link);
    }
    window.PushButtonok->click();
    for (int i = 0; i < 400 && !window.logfield->toPlainText().contains("*** Installation terminée ***"); ++i) tick();
    if (!window.logfield->toPlainText().contains("*** Installation terminée ***")) return 23;
    if (driver.questionnaires != 1) return 24;
    QCoreApplication::processEvents();

    const int found = countInMemory(scratch, needles);
    return found == 0 ? 0 : found < 0 ? 25 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Never outlives the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2) return badArguments;
    const QByteArray mode = argv[1];
    if (mode == "orphan" && argc == 3) return orphan(argv[2]);
    if (mode == "stop" && argc == 4) return stop(QString::fromLocal8Bit(argv[2]), argv[3]);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (mode == "install" && argc == 3) return install(argc, argv, argv[2]);
    if (mode == "code-dialog" && argc <= 3) return codeDialog(argc, argv, argc == 3 ? argv[2] : "signal");
    if (mode == "quit-while-asking") return quitWhileAsking(argc, argv);
    if (mode == "quit-from" && argc == 3) return quitFrom(argc, argv, argv[2]);
    if (mode == "scan") return scanAfterAnInstallation(argc, argv);
    return badArguments;
}
