#pragma once

#include "SecretText.h"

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
//
// A start from a link never becomes the program: the command line of its
// process holds the link, and whoever opened the link (a browser, xdg-open)
// may wait for that process to end. It hands the link over and ends; when no
// program runs, it first starts one, without arguments, as a process of its
// own (see startWithLink()). Without a private folder no hand-over can be
// had: it then starts the program without the link, and ends all the same.
class OpenUrlHandoff : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 8192;

    enum class Start {
        HandedOver,  // a running instance took the URL: this start ends here
        First,       // this is the running instance now (or runs alone)
        Failed,      // an instance runs but did not take the URL
        Launched,    // no hand-over can be had here: the program was launched
                     // without the URL, and this start ends here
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

    // The link of a start from a link: a copy of the first argument, taken
    // before anything else runs; then every argument is overwritten in place,
    // so that the command line that every local user reads shows none of
    // them. Empty for a start without arguments.
    static SecretText takeLink(int argc, char **argv);

    // A start of the program with `url` (possibly empty). On First the socket
    // is listening already; serve() answers it once the application object
    // exists. Waits a few seconds at most, for an instance that is starting.
    Start start(const QString &url);
    // A start from a link: the link goes to the running program. When none
    // runs, this start launches one (this program's own file, with its name
    // only as argument, in a session of its own, standard input and any
    // output that its opener could be waiting on going to /dev/null) and
    // hands the link over once it listens. HandedOver: this start ends now.
    // Failed: failure() says why. Launched: no hand-over can be had here (no
    // private folder); the program was launched in the same way, without the
    // link (its window says what to change), and this start ends now: the
    // link is kept nowhere. Never First.
    // `name` is the program's name for its command line (this start's own).
    Start startWithLink(const QString &url, const char *name);
    // Why the last start failed: one line for the user, without its end.
    const QString &failure() const { return ffailure; }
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
    // Whether a start could claim now, without claiming (Claimed: the lock
    // is free).
    static Claim probe();
    // The lock beside the socket at `socket`, opened and locked: its
    // descriptor, or -1 with `state` saying why not.
    static int takeLock(const QByteArray &socket, Claim &state);
    static Send send(const QString &url, int replyWaitMs);
    Start fail(const QString &why);
    void run();
    void stop();

    int flockfd = -1;
    int flockwaits = 0;
    QString ffailure;
    int flistenfd = -1;
    int fwake[2] = {-1, -1};
    QByteArray fpath;
    std::thread fthread;
};
