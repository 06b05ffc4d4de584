#include "worker/mythread.h"

#include "worker/Quitting.h"

#include <QDateTime>

#include <system_error>

namespace {

// The mailbox's text, which is left empty, taken under its guard.
QString takeFrom(std::binary_semaphore &guard, QString &mailbox) {
    guard.acquire();
    QString text;
    text.swap(mailbox);
    guard.release();
    return text;
}

}  // namespace

mythread::mythread(URLConnection &connection) : fconnection(connection) {}

mythread::~mythread() { join(); }

void mythread::wipeSecrets() {
    finstallcode.reset();
    fotp.reset();
}

void mythread::start() {
    std::lock_guard<std::mutex> lock(fstartlock);
    if (fthread.joinable()) fthread.join();
    frunning.store(true, std::memory_order_release);
    try {
        fthread = std::thread([this] {
            // The program's end waits a moment for the run to stop.
            const Quitting::WorkerRun run;
            try {
                Event_Run();
            } catch (...) {
                // A stage that ends abnormally stores no done value and does
                // not count; the window simply sees no progress.
            }
            frunning.store(false, std::memory_order_release);
        });
    } catch (const std::system_error &) {
        frunning.store(false, std::memory_order_release);
    }
}

void mythread::join() {
    std::lock_guard<std::mutex> lock(fstartlock);
    if (fthread.joinable()) fthread.join();
}

void mythread::Event_Run() {
    // Once the program's end has begun, no stage starts.
    if (Quitting::requested()) return;
    switch (etape()) {
        case etapeGetServices:
            if (getservices()) setetape(etapeGetServicesDone);
            break;
        case etapeGetMad:
            getmad();
            setetape(etapeGetMadDone);
            break;
        case etapeSendSms:
            sendsms();
            setetape(etapeSendSmsDone);
            break;
        case etapeGetSlices:
            setetape(etapeGetSlicesRunning);
            getslices();
            // The code's last use: a new download asks for it again.
            finstallcode.reset();
            setetape(etapeGetSlicesDone);
            break;
        case etapeUrlAck:
            setetape(etapeUrlAckRunning);
            urlack();
            fotp.reset();
            setetape(etapeUrlAckDone);
            break;
        default: break;
    }
    fcompteur.fetch_add(1, std::memory_order_acq_rel);
}

void mythread::initcreate() {
    setetape(etapeGetServices);
    fcompteur.store(0, std::memory_order_release);
    ferror = 0;
    ferrorhuman.clear();
    // The guards were made with a count of 1 with the object and are free
    // whenever no push or drain is under way, as here.
    fsempriv.acquire();
    fforlog.clear();
    fsempriv.release();
    fsemprivstatus.acquire();
    fforstatus.clear();
    fsemprivstatus.release();
    fdebug.store(false);
    furlpostinstall.clear();
}

void mythread::pushtolog(const QString &text) {
    fsempriv.acquire();
    if (fforlog.isEmpty()) {
        fforlog = text;
    } else {
        fforlog = text + QLatin1Char('\n') +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
                  fforlog;
    }
    fsempriv.release();
}

void mythread::pushtostatus(const QString &text) {
    fsemprivstatus.acquire();
    fforstatus = text;
    fsemprivstatus.release();
}

QString mythread::takelog() { return takeFrom(fsempriv, fforlog); }

QString mythread::takestatus() { return takeFrom(fsemprivstatus, fforstatus); }
