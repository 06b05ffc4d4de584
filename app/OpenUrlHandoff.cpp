#include "OpenUrlHandoff.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int clientTimeoutMs = 2000;
constexpr int serverTimeoutMs = 3000;

// A folder only this user can enter: ours, a real folder, no access for others.
bool privateFolder(const QByteArray &path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool sameUserPeer(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return false;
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

}  // namespace

OpenUrlHandoff::OpenUrlHandoff(QObject *parent) : QObject(parent) {}

OpenUrlHandoff::~OpenUrlHandoff() {
    if (fserver)
        fserver->close();  // removes the socket file
}

QString OpenUrlHandoff::socketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateFolder(QFile::encodeName(runtime)))
        return runtime + QStringLiteral("/keyfetch.sock");
    const QByteArray fallback = QFile::encodeName(QDir::tempPath()) + "/keyfetch-" + QByteArray::number(::getuid());
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!privateFolder(fallback))
        return {};
    return QFile::decodeName(fallback) + QStringLiteral("/keyfetch.sock");
}

bool OpenUrlHandoff::sendToRunning(const QString &url) {
    const QByteArray path = QFile::encodeName(socketPath());
    QByteArray message = url.toUtf8();
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return false;
    if (message.contains('\n') || message.size() > maxMessageBytes)
        return false;
    message += '\n';

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    bool done = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 && sameUserPeer(fd)) {
        qsizetype sent = 0;
        while (sent < message.size() && waitFor(fd, POLLOUT, clientTimeoutMs)) {
            const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        // The running instance answers "OK" once it has taken the URL.
        char reply[8] = {};
        if (sent == message.size() && waitFor(fd, POLLIN, clientTimeoutMs))
            done = ::recv(fd, reply, sizeof(reply) - 1, 0) >= 2 && std::strncmp(reply, "OK", 2) == 0;
    }
    ::close(fd);
    return done;
}

bool OpenUrlHandoff::listen() {
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    fserver = new QLocalServer(this);
    fserver->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on this path (sendToRunning failed), so a file left
    // there is stale.
    QLocalServer::removeServer(path);
    if (!fserver->listen(path))
        return false;
    connect(fserver, &QLocalServer::newConnection, this, &OpenUrlHandoff::accept);
    return true;
}

void OpenUrlHandoff::accept() {
    while (QLocalSocket *socket = fserver->nextPendingConnection()) {
        if (!sameUserPeer(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void OpenUrlHandoff::serve(QLocalSocket *socket) {
    struct Pending {
        QByteArray data;
        bool handled = false;
    };
    auto pending = std::make_shared<Pending>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] {
        if (pending->handled)
            return;
        pending->data.append(socket->read(maxMessageBytes + 2 - pending->data.size()));
        const qsizetype end = pending->data.indexOf('\n');
        if (end < 0) {
            if (pending->data.size() > maxMessageBytes)
                socket->abort();
            return;
        }
        pending->handled = true;
        const QString url = QString::fromUtf8(pending->data.left(end));
        socket->write("OK\n");
        socket->flush();
        socket->disconnectFromServer();
        emit received(url);
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that says nothing is dropped after a while.
    QTimer::singleShot(serverTimeoutMs, socket, &QLocalSocket::abort);
}
