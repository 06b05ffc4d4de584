#include "ProgramEnd.h"

#include "worker/ChildProcess.h"
#include "worker/Quitting.h"
#include "worker/WorkFolder.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::mutex stepsLock;
std::vector<std::pair<const void *, std::function<void()>>> steps;

// The self-pipe: the handler writes the signal's number, the event loop reads it.
int signalPipe[2] = {-1, -1};
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void takeNoteOfSignal(int signal) {
    const int saved = errno;
    // Cuts a transfer under way at once; the end itself runs from the event
    // loop, which comes to the pipe.
    Quitting::request();
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

void ProgramEnd::now(int signal) {
    Quitting::begin();
    ChildProcess::stopAll();
    (void)Quitting::waitForWorkers(std::chrono::milliseconds(workerStopMs));
    WorkFolder::removeUnfinished();
    std::vector<std::function<void()>> toRun;
    {
        const std::lock_guard<std::mutex> lock(stepsLock);
        for (const auto &step : steps) toRun.push_back(step.second);
    }
    for (const auto &step : toRun) step();
    std::fflush(nullptr);
    if (signal != 0) {
        // Ended by the signal, as its sender expects.
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
    }
    ::_exit(signal != 0 ? 128 + signal : 0);
}

void ProgramEnd::catchSignals() {
    if (signalPipe[0] >= 0) return;
    // Without the pipe the signals keep their default action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1) now(number);
    });
    struct sigaction action {};
    action.sa_handler = takeNoteOfSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : endingSignals) ::sigaction(signal, &action, nullptr);
}

void ProgramEnd::atEnd(const void *owner, std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(stepsLock);
    steps.emplace_back(owner, std::move(step));
}

void ProgramEnd::forget(const void *owner) {
    const std::lock_guard<std::mutex> lock(stepsLock);
    std::erase_if(steps, [owner](const auto &step) { return step.first == owner; });
}
