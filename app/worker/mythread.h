#pragma once

#include "SecretText.h"
#include "worker/ThreadEtape.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

class URLConnection;

// The key download worker: one background thread object, started anew for each
// network stage; every start runs exactly one stage (chosen by fthreadetape)
// and ends by itself. It reaches the main window only through the answer
// parser ExtractXMLBlock and the one HTTP client, handed in at construction.
//
// Threading rules: fthreadetape is the handshake (release on store, acquire on
// load). The window writes a stage's inputs, then the request value, then
// calls start(); the worker writes its results, then the done value. The two
// mailboxes have their own guards and are never held together.
class mythread {
public:
    explicit mythread(URLConnection &connection);
    virtual ~mythread();
    mythread(const mythread &) = delete;
    mythread &operator=(const mythread &) = delete;

    // Runs Event_Run once on a new worker thread and returns at once. A start
    // while the previous run is still finishing waits for that run first.
    void start();
    // Waits for the current run, if any (used when the window goes away).
    void join();
    bool isRunning() const { return frunning.load(std::memory_order_acquire); }

    virtual void Event_Run();
    virtual void initcreate();
    virtual bool getservices();
    virtual void getmad();
    virtual void getslices();
    virtual void pushtolog(const QString &text);
    virtual void pushtostatus(const QString &text);
    virtual void urlack();
    virtual void sendsms();

    // Mailbox readers for the window's handlepushlog: take the text and empty
    // the slot under its guard.
    QString takelog();
    QString takestatus();

    // Wipes both codes in place (also at the quit, whatever stage runs).
    void wipeSecrets();

    qint64 etape() const { return fthreadetape.load(std::memory_order_acquire); }
    void setetape(qint64 value) { fthreadetape.store(value, std::memory_order_release); }

    // Fields (see the class comment for who writes what and when).
    std::atomic<qint64> fthreadetape{etapeGetServices};
    std::atomic<qint64> fcompteur{0};
    QStringList furl;
    QString fmediaid;
    qint64 ferror = 0;
    QString ferrorhuman;
    QString fxmlslices;
    // The installation code: never logged; wiped at the end of the download
    // stage, its last use.
    SecretText finstallcode;
    std::binary_semaphore fsempriv{1};
    QString fforlog;
    std::binary_semaphore fsemprivstatus{1};
    QString fforstatus;
    std::atomic<bool> fdebug{false};
    qint64 fsmssendvalue = 0;
    QString fumid;
    qint64 fsleepbetweenfrag = 0;
    QString furlpostinstall;
    QString furlmadservice;
    SecretText fotp;  // the one-time code: wiped after the acknowledgement
    QString flisteclefspresentesv1;
    QString flisteclefspresentesv2;
    QString flistecertspresents;

protected:
    URLConnection &fconnection;

private:
    // The steps of getslices, the download stage.
    struct SliceStage;
    struct SliceKey;
    bool readSlicesDescription(QString &files, qint64 &keyCount);
    bool readSliceKey(const QString &files, qint64 index, SliceKey &key);
    bool downloadSliceKey(SliceStage &stage, SliceKey &key);
    bool downloadFragment(SliceStage &stage, SliceKey &key, qint64 n);
    void installSliceKey(SliceStage &stage, const SliceKey &key);

    std::thread fthread;
    std::atomic<bool> frunning{false};
    std::mutex fstartlock;
};
