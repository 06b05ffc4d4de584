#include "OpenUrlHandoff.h"

#include "ProgramEnd.h"
#include "SecretText.h"
#include "worker/WorkFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int clientTimeoutMs = 5000;  // for sending and for the acknowledgement
constexpr int peerTimeoutMs = 3000;    // a peer that says nothing is dropped then
constexpr int startWaitMs = 10000;     // for an instance that is starting
// For the program that a start from a link launched, from its launch until it
// has taken the link (a loaded machine can take seconds to load it).
constexpr int launchWaitMs = 30000;
constexpr std::size_t maxPeers = 16;

// A folder only this user can enter: ours, a real folder, no access for others.
bool privateFolder(const QByteArray &path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A peer that runs as our effective user: SO_PEERCRED gives the peer's
// effective user, which is compared with ours, as for the private folder.
bool sameUserPeer(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
    return cred.uid == ::geteuid();
}

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool socketAddress(const QByteArray &path, sockaddr_un &address) {
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(address.sun_path))) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// An output that the launched program may keep: a terminal or a file. A pipe
// or a socket goes to /dev/null instead, since whoever reads it (a caller that
// collects the opener's output) would wait until the program ends.
bool keptOutput(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || ::isatty(fd));
}

// The program that a start from a link launches: this program's own file,
// with its name as the only argument, in a session of its own (no terminal's
// hang-up or interrupt reaches it), with the default signal handling, and
// none of the start's descriptors but the outputs it may keep.
class LaunchedProgram {
public:
    LaunchedProgram() = default;
    LaunchedProgram(const LaunchedProgram &) = delete;
    LaunchedProgram &operator=(const LaunchedProgram &) = delete;
    ~LaunchedProgram() {
        if (fpidfd >= 0) ::close(fpidfd);
    }

    // 0, or the error that kept it from starting.
    int launch(const char *name) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
            if (!keptOutput(fd)) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&attributes, &mask);
        sigfillset(&mask);
        posix_spawnattr_setsigdefault(&attributes, &mask);
        // Its end is waited for here: an opener may have left children to be
        // reaped by the system (SIGCHLD ignored), which would hide it.
        std::signal(SIGCHLD, SIG_DFL);
        // This program's file by its own path (not /proc/self/exe, which
        // would give the process the name "exe" in the process lists).
        char self[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        int error = length > 0 ? 0 : errno;
        if (length > 0) {
            self[length] = '\0';
            char *argv[] = {const_cast<char *>(name && *name ? name : "keyfetch"), nullptr};
            error = ::posix_spawn(&fpid, self, &actions, &attributes, argv, environ);
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            fpid = -1;
            return error;
        }
        frunning = true;
        fpidfd = static_cast<int>(::syscall(SYS_pidfd_open, fpid, 0));
        return 0;
    }

    bool launched() const { return fpid > 0; }
    bool running() const { return frunning; }

    // Waits up to `timeoutMs` for the program's end; true once it has ended.
    bool ended(int timeoutMs) {
        if (!frunning) return fpid > 0;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(fpid, &status, WNOHANG);
            if (done == fpid || (done < 0 && errno != EINTR)) {
                frunning = false;
                fstatus = done == fpid ? status : -1;
                return true;
            }
            const qint64 left = timeoutMs - waited.elapsed();
            if (left <= 0) return false;
            // Its end wakes the wait through its process descriptor; without
            // one (a kernel before 5.3) the wait looks again every 20 ms.
            if (fpidfd >= 0) {
                pollfd p{fpidfd, POLLIN, 0};
                ::poll(&p, 1, int(left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, 20)));
            }
        }
    }
    // Ended, and by a hand-over of its own (to a program that another start
    // brought up meanwhile).
    bool handedOver() const { return !frunning && fstatus >= 0 && WIFEXITED(fstatus) && WEXITSTATUS(fstatus) == 0; }
    QString end() const {
        if (fstatus >= 0 && WIFSIGNALED(fstatus)) return QStringLiteral("signal %1").arg(WTERMSIG(fstatus));
        if (fstatus >= 0 && WIFEXITED(fstatus)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(fstatus));
        return QStringLiteral("unknown status");
    }

private:
    pid_t fpid = -1;
    int fpidfd = -1;
    bool frunning = false;
    int fstatus = -1;
};

}  // namespace

OpenUrlHandoff::OpenUrlHandoff(QObject *parent) : QObject(parent) {}

OpenUrlHandoff::~OpenUrlHandoff() { stop(); }

QString OpenUrlHandoff::socketPath() {
    const QString folder = WorkFolder::ensure();
    if (folder.isEmpty() || !privateFolder(QFile::encodeName(folder))) return {};
    return folder + QStringLiteral("/keyfetch.sock");
}

SecretText OpenUrlHandoff::takeLink(int argc, char **argv) {
    SecretText link;
    if (argc > 1 && argv[1]) link = SecretText::copyOf(QByteArrayView(argv[1]));
    for (int i = 1; i < argc; ++i)
        if (argv[i]) mbedtls_platform_zeroize(argv[i], std::strlen(argv[i]));
    return link;
}

OpenUrlHandoff::Send OpenUrlHandoff::sendToRunning(const QString &url) { return send(url, clientTimeoutMs); }

OpenUrlHandoff::Send OpenUrlHandoff::send(const QString &url, int replyWaitMs) {
    sockaddr_un address{};
    if (!socketAddress(QFile::encodeName(socketPath()), address)) return Send::NobodyListens;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Send::NotDelivered;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        // No socket file, or a file that nothing listens on (left by an
        // instance that was killed).
        return error == ENOENT || error == ECONNREFUSED ? Send::NobodyListens : Send::NotDelivered;
    }

    Send outcome = Send::NotDelivered;
    // The link's text holds the one-time code: this copy is wiped once sent.
    QByteArray message = url.toUtf8();
    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { SecretText::wipeEverywhere(bytes); }
    } wiper{message};
    if (sameUserPeer(fd) && !message.contains('\n') && message.size() <= maxMessageBytes) {
        message += '\n';
        qsizetype sent = 0;
        while (sent < message.size() && waitFor(fd, POLLOUT, clientTimeoutMs)) {
            const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        char reply[8] = {};
        if (sent == message.size() && waitFor(fd, POLLIN, replyWaitMs) &&
            ::recv(fd, reply, sizeof(reply) - 1, 0) >= 2 && std::strncmp(reply, "OK", 2) == 0)
            outcome = Send::Delivered;
    }
    ::close(fd);
    return outcome;
}

OpenUrlHandoff::Start OpenUrlHandoff::start(const QString &url) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (sendToRunning(url)) {
            case Send::Delivered: return Start::HandedOver;
            case Send::NotDelivered:
                // Someone listens: never a second program beside it.
                return Start::Failed;
            case Send::NobodyListens: break;
        }
        switch (claim()) {
            case Claim::Claimed:
            case Claim::Unavailable:  // no hand-off possible here: run alone
                return Start::First;
            case Claim::Busy:
                // Another start holds the lock and is about to listen.
                ++flockwaits;
                if (waited.elapsed() > startWaitMs) return Start::Failed;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                break;
        }
    }
}

OpenUrlHandoff::Start OpenUrlHandoff::startWithLink(const QString &url, const char *name) {
    ffailure.clear();
    QByteArray bytes = url.toUtf8();
    const bool sendable = !bytes.contains('\n') && bytes.size() <= maxMessageBytes;
    SecretText::wipeEverywhere(bytes);
    if (!sendable) return fail(QStringLiteral("the link is too long or holds a line end: keyfetch does not take it."));
    LaunchedProgram program;
    const auto endedEarly = [&] {
        return fail(QStringLiteral("keyfetch ended before it took the link (%1).").arg(program.end()));
    };
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The program launched here answers once its window can take the
        // link; it does not answer at all if it ends first.
        switch (send(url, program.running() ? launchWaitMs : clientTimeoutMs)) {
            case Send::Delivered: return Start::HandedOver;
            case Send::NotDelivered:
                if (program.running() && program.ended(clientTimeoutMs)) return endedEarly();
                return fail(QStringLiteral("keyfetch is already running and did not take the link."));
            case Send::NobodyListens: break;
        }
        if (program.running()) {
            if (program.ended(20) && !program.handedOver()) return endedEarly();
        } else if (program.launched()) {
            // It handed over to a program that another start launched: that
            // one is about to listen.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            switch (probe()) {
                case Claim::Unavailable:
                    // No private folder: no hand-over, and the link has no
                    // safe way to the program. The program comes up without
                    // it and says what to change; the opener gets control
                    // back now, as after a hand-over.
                    if (const int error = program.launch(name))
                        return fail(QStringLiteral("keyfetch could not be started: %1.")
                                        .arg(QString::fromLocal8Bit(std::strerror(error))));
                    return Start::Launched;
                case Claim::Busy:
                    // Another start holds the lock and is about to listen.
                    ++flockwaits;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    break;
                case Claim::Claimed:
                    if (const int error = program.launch(name))
                        return fail(QStringLiteral("keyfetch could not be started: %1.")
                                        .arg(QString::fromLocal8Bit(std::strerror(error))));
                    break;
            }
        }
        if (waited.elapsed() > launchWaitMs) return fail(QStringLiteral("keyfetch did not take the link in time."));
    }
}

OpenUrlHandoff::Start OpenUrlHandoff::fail(const QString &why) {
    ffailure = why;
    return Start::Failed;
}

int OpenUrlHandoff::takeLock(const QByteArray &socket, Claim &state) {
    const QByteArray lockPath = socket.left(socket.lastIndexOf('/')) + "/keyfetch.lock";
    const int lockfd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockfd < 0) {
        state = Claim::Unavailable;
        return -1;
    }
    if (::flock(lockfd, LOCK_EX | LOCK_NB) != 0) {
        state = errno == EWOULDBLOCK ? Claim::Busy : Claim::Unavailable;
        ::close(lockfd);
        return -1;
    }
    state = Claim::Claimed;
    return lockfd;
}

OpenUrlHandoff::Claim OpenUrlHandoff::probe() {
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    if (!socketAddress(path, address)) return Claim::Unavailable;
    Claim state = Claim::Unavailable;
    const int lockfd = takeLock(path, state);
    if (lockfd >= 0) ::close(lockfd);
    return state;
}

OpenUrlHandoff::Claim OpenUrlHandoff::claim() {
    if (flistenfd >= 0) return Claim::Claimed;
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    if (!socketAddress(path, address)) return Claim::Unavailable;

    // The lock says who runs; the socket file alone cannot (a killed instance
    // leaves it behind).
    Claim state = Claim::Unavailable;
    const int lockfd = takeLock(path, state);
    if (lockfd < 0) return state;

    // Nobody else runs: the key files an earlier program left (killed in a
    // download) go. A socket file left there is stale. Anything else at that
    // path is left alone (and the hand-off is not offered).
    WorkFolder::removeLeftovers(QFile::decodeName(path.left(path.lastIndexOf('/'))),
                                {QStringLiteral("keyfetch.lock"), QStringLiteral("keyfetch.sock")});
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 16) != 0 || ::pipe2(fwake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        ::close(lockfd);
        return Claim::Unavailable;
    }
    flockfd = lockfd;
    flistenfd = fd;
    fpath = path;
    // The program's end takes the socket away. The lock file stays: a start
    // that has opened it but not yet locked it would lock a file no longer
    // in the folder, while the next start locks a new one: two programs.
    ProgramEnd::atEnd(this, [path] { ::unlink(path.constData()); });
    return Claim::Claimed;
}

void OpenUrlHandoff::serve() {
    if (flistenfd < 0 || fthread.joinable()) return;
    fthread = std::thread([this] { run(); });
}

bool OpenUrlHandoff::listen() {
    if (start(QString()) != Start::First || flistenfd < 0) return false;
    serve();
    return true;
}

// The server thread: accepts peers of the same user, reads one line from
// each, acknowledges it and queues it for this object's thread.
void OpenUrlHandoff::run() {
    struct Peer {
        int fd;
        QByteArray data;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Peer> peers;
    auto drop = [&peers](std::size_t i) {
        ::close(peers[i].fd);
        SecretText::wipeEverywhere(peers[i].data);
        peers.erase(peers.begin() + qsizetype(i));
    };

    for (;;) {
        std::vector<pollfd> polled{{fwake[0], POLLIN, 0}, {flistenfd, POLLIN, 0}};
        for (const Peer &peer : peers) polled.push_back({peer.fd, POLLIN, 0});
        const int rc = ::poll(polled.data(), nfds_t(polled.size()), peers.empty() ? -1 : 100);
        if (rc < 0 && errno != EINTR) break;
        if (polled[0].revents) break;  // stop()

        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = peers.size(); i-- > 0;) {
            Peer &peer = peers[i];
            const short events = polled[i + 2].revents;
            if (events & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) peer.data.append(buffer, n);
                mbedtls_platform_zeroize(buffer, sizeof buffer);
                const qsizetype end = peer.data.indexOf('\n');
                if (end >= 0 && end <= maxMessageBytes) {
                    // Queued first: the URL is taken once "OK" is seen. The
                    // link's text holds the one-time code: every copy made
                    // here is wiped, the last once the receivers have had it.
                    QString url = QString::fromUtf8(QByteArrayView(peer.data).first(end));
                    SecretText::wipeEverywhere(peer.data);
                    QMetaObject::invokeMethod(
                        this,
                        [this, link = std::move(url)]() mutable {
                            emit received(link);
                            // Unless a receiver kept the text itself.
                            if (link.isDetached()) SecretText::wipeEverywhere(link);
                        },
                        Qt::QueuedConnection);
                    ::send(peer.fd, "OK\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
                    drop(i);
                    continue;
                }
                if (end >= 0 || peer.data.size() > maxMessageBytes || n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(i);
                    continue;
                }
            } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                drop(i);
                continue;
            }
            if (now >= peer.deadline) drop(i);
        }

        if (polled[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(flistenfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (!sameUserPeer(fd) || peers.size() >= maxPeers) {
                    ::close(fd);
                    continue;
                }
                peers.push_back({fd, {}, now + std::chrono::milliseconds(peerTimeoutMs)});
                // Room for the longest message and one read more: the text
                // never moves, so no copy of it is left in freed memory.
                peers.back().data.reserve(maxMessageBytes + 4096 + 1);
            }
        }
    }
    for (Peer &peer : peers) {
        ::close(peer.fd);
        SecretText::wipeEverywhere(peer.data);
    }
}

void OpenUrlHandoff::stop() {
    ProgramEnd::forget(this);
    if (fthread.joinable()) {
        const char wake = 1;
        (void)!::write(fwake[1], &wake, 1);
        fthread.join();
    }
    if (flistenfd >= 0) {
        // The socket goes before the lock: the next start never finds it
        // in the way while nobody holds the lock.
        ::unlink(fpath.constData());
        ::close(flistenfd);
        flistenfd = -1;
    }
    for (int &fd : fwake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (flockfd >= 0) {
        ::close(flockfd);
        flockfd = -1;
    }
}
