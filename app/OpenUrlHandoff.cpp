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
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int clientTimeoutMs = 5000;  // for sending and for the acknowledgement
constexpr int peerTimeoutMs = 3000;    // a peer that says nothing is dropped then
constexpr int startWaitMs = 10000;     // for an instance that is starting
constexpr std::size_t maxPeers = 16;

// A folder only this user can enter: ours, a real folder, no access for others.
bool privateFolder(const QByteArray &path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool sameUserPeer(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
    return cred.uid == ::getuid();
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

}  // namespace

OpenUrlHandoff::OpenUrlHandoff(QObject *parent) : QObject(parent) {}

OpenUrlHandoff::~OpenUrlHandoff() { stop(); }

QString OpenUrlHandoff::socketPath() {
    const QString folder = WorkFolder::ensure();
    if (folder.isEmpty() || !privateFolder(QFile::encodeName(folder))) return {};
    return folder + QStringLiteral("/keyfetch.sock");
}

OpenUrlHandoff::Send OpenUrlHandoff::sendToRunning(const QString &url) {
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
        if (sent == message.size() && waitFor(fd, POLLIN, clientTimeoutMs) &&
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

OpenUrlHandoff::Claim OpenUrlHandoff::claim() {
    if (flistenfd >= 0) return Claim::Claimed;
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    if (!socketAddress(path, address)) return Claim::Unavailable;

    // The lock says who runs; the socket file alone cannot (a killed instance
    // leaves it behind).
    const QByteArray lockPath = path.left(path.lastIndexOf('/')) + "/keyfetch.lock";
    const int lockfd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockfd < 0) return Claim::Unavailable;
    if (::flock(lockfd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockfd);
        return error == EWOULDBLOCK ? Claim::Busy : Claim::Unavailable;
    }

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
