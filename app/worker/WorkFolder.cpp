#include "worker/WorkFolder.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString WorkFolder::ensure() {
    const QString path = QDir::tempPath() + QStringLiteral("/keyfetch-") + QString::number(geteuid());
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
    // Opened without following a link, then checked through the open handle,
    // so that what is checked is what is used.
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    bool usable = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    if (usable && (info.st_mode & 077) != 0) usable = fchmod(fd, 0700) == 0;
    ::close(fd);
    return usable ? path : QString();
}

WorkFolder::File::~File() { close(); }

bool WorkFolder::File::open(const QString &folder, const QString &name) {
    close();
    const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + name);
    ffd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (ffd < 0) return false;
    struct stat info {};
    // An earlier file of this name may have had another mode.
    if (fstat(ffd, &info) != 0 || !S_ISREG(info.st_mode) || fchmod(ffd, 0600) != 0) {
        close();
        return false;
    }
    return true;
}

bool WorkFolder::File::write(const QByteArray &bytes) {
    if (ffd < 0) return false;
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(ffd, data, size_t(left));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        left -= done;
    }
    return true;
}

bool WorkFolder::File::close() {
    if (ffd < 0) return false;
    const int result = ::close(ffd);
    ffd = -1;
    return result == 0;
}
