#pragma once

#include <QObject>
#include <QString>

#include <thread>

// Hands the URL of a second `keyfetch URL` to the instance already running,
// over a local socket in the user's private work folder (WorkFolder: never a
// shared folder, where another user could take the name first). Both ends check
// that the peer runs as the same user; a message is one line of at most
// maxMessageBytes bytes, acknowledged by "OK".
//
// One program per user: the running instance holds a lock file beside the
// socket for its whole life and serves the socket on a thread of its own, so
// it acknowledges a hand-over whatever its window is doing; the URL then waits
// in its event queue until the window is free. A start takes the socket over
// only when nothing listens on it and the lock is free.
class OpenUrlHandoff : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 8192;

    enum class Start {
        HandedOver,  // a running instance took the URL: this start ends here
        First,       // this is the running instance now (or runs alone)
        Failed,      // an instance runs but did not take the URL
    };
    enum class Send {
        Delivered,      // the running instance acknowledged the URL
        NobodyListens,  // no socket, or a socket nobody listens on
        NotDelivered,   // a listener that did not take it
    };

    explicit OpenUrlHandoff(QObject *parent = nullptr);
    ~OpenUrlHandoff() override;

    // The socket's path; empty when no private folder can be had.
    static QString socketPath();
    // Client side.
    static Send sendToRunning(const QString &url);

    // A start of the program with `url` (possibly empty). On First the socket
    // is listening already; serve() answers it once the application object
    // exists. Waits a few seconds at most, for an instance that is starting.
    Start start(const QString &url);
    // Serves hand-overs on the server thread; each URL is emitted by
    // received() on this object's thread.
    void serve();
    // start("") then serve(); false unless this became the running instance.
    bool listen();
    // How many times start() found another start holding the lock (and
    // waited for it to listen): the moments when only the lock kept a second
    // program from coming up.
    int lockWaits() const { return flockwaits; }

signals:
    // A URL handed over by another start of the program ("" when it had none).
    // The text is wiped once every receiver has returned, unless a receiver
    // kept a copy of it (which is then that receiver's to wipe).
    void received(const QString &url);

private:
    enum class Claim { Claimed, Busy, Unavailable };
    Claim claim();
    void run();
    void stop();

    int flockfd = -1;
    int flockwaits = 0;
    int flistenfd = -1;
    int fwake[2] = {-1, -1};
    QByteArray fpath;
    std::thread fthread;
};
