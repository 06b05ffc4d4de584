#include "worker/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of this user that nobody else may enter (not a link).
bool privateToUser(const QByteArray &path) {
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// Where the folder goes: the runtime folder when it is private to this user,
// else the cache folder (made, with its missing parents).
QString baseFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateToUser(QFile::encodeName(runtime))) return runtime;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !cache.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return {};
        cache = home + QStringLiteral("/.cache");
    }
    const QByteArray native = QFile::encodeName(cache);
    struct stat info {};
    if (stat(native.constData(), &info) != 0 && !QDir().mkpath(cache)) return {};
    if (stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return cache;
}

}  // namespace

QString WorkFolder::ensure() {
    const QString base = baseFolder();
    if (base.isEmpty()) return {};
    const QString path = base + QStringLiteral("/keyfetch");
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

void WorkFolder::removeFilesOf(const QString &folder, const QString &name) {
    if (name.isEmpty()) return;
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const QByteArray prefix = QFile::encodeName(name);
    QList<QByteArray> names;
    while (const dirent *entry = readdir(dir)) {
        if (QByteArrayView(entry->d_name).startsWith(prefix)) names.append(QByteArray(entry->d_name));
    }
    for (const QByteArray &entry : std::as_const(names)) unlinkat(dirfd(dir), entry.constData(), 0);
    closedir(dir);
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
