#include "worker/WorkFolder.h"

#include "worker/Quitting.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of this user that nobody else may enter (not a link).
bool privateToUser(const QByteArray &path) {
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// A setting's folder, when it names one by an absolute path.
QString absoluteSetting(const char *name) {
    const QString value = qEnvironmentVariable(name);
    return value.startsWith(QLatin1Char('/')) ? value : QString();
}

// The files made through WorkFolder::File and not removed yet, as (folder,
// name).
std::mutex unfinishedLock;
QList<QPair<QString, QString>> unfinished;

// Unlinks, in the folder `fd` (which is closed), every entry that `remove`
// picks by its name and its lstat information; a link is removed itself.
void removeEntries(int fd, const std::function<bool(const QByteArray &, const struct stat &)> &remove) {
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        struct stat info {};
        if (name == "." || name == ".." || fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (remove(name, info)) names.append(name);
    }
    for (const QByteArray &name : std::as_const(names)) unlinkat(dirfd(dir), name.constData(), 0);
    closedir(dir);
}

int openFolder(const QString &folder) {
    return open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

WorkFolder::Place WorkFolder::place() {
    const QString folder = QStringLiteral("/keyfetch");
    const QString runtime = absoluteSetting("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateToUser(QFile::encodeName(runtime)))
        return {runtime + folder, {QStringLiteral("XDG_RUNTIME_DIR")}};
    const QString cache = absoluteSetting("XDG_CACHE_HOME");
    if (!cache.isEmpty()) return {cache + folder, {QStringLiteral("XDG_CACHE_HOME")}};
    const QString home = absoluteSetting("HOME");
    if (!home.isEmpty())
        return {home + QStringLiteral("/.cache") + folder, {QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("HOME")}};
    // No absolute HOME: an absolute XDG_CACHE_HOME mends it as well.
    return {QString(), {QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("HOME")}};
}

QString WorkFolder::ensure() {
    const QString path = place().path;
    if (path.isEmpty()) return {};
    // The folder that holds it: the runtime folder exists; the cache folder
    // is made, with its missing parents.
    const QString base = path.left(path.lastIndexOf(QLatin1Char('/')));
    const QByteArray nativeBase = QFile::encodeName(base);
    struct stat info {};
    if (stat(nativeBase.constData(), &info) != 0 && !QDir().mkpath(base)) return {};
    if (stat(nativeBase.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};

    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
    // Opened without following a link, then checked through the open handle,
    // so that what is checked is what is used.
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    bool usable = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    if (usable && (info.st_mode & 077) != 0) usable = fchmod(fd, 0700) == 0;
    ::close(fd);
    return usable ? path : QString();
}

void WorkFolder::removeFilesOf(const QString &folder, const QString &name) {
    if (name.isEmpty()) return;
    {
        const std::lock_guard<std::mutex> lock(unfinishedLock);
        unfinished.removeAll(QPair(folder, name));
    }
    const int fd = openFolder(folder);
    if (fd < 0) return;
    const QByteArray prefix = QFile::encodeName(name);
    removeEntries(fd, [&prefix](const QByteArray &entry, const struct stat &) { return entry.startsWith(prefix); });
}

void WorkFolder::removeUnfinished() {
    QList<QPair<QString, QString>> files;
    {
        const std::lock_guard<std::mutex> lock(unfinishedLock);
        files = unfinished;
    }
    for (const auto &[folder, name] : std::as_const(files)) removeFilesOf(folder, name);
}

void WorkFolder::removeLeftovers(const QString &folder, const QStringList &kept) {
    const int fd = openFolder(folder);
    if (fd < 0) return;
    QList<QByteArray> keptNames;
    for (const QString &name : kept) keptNames.append(QFile::encodeName(name));
    removeEntries(fd, [&keptNames](const QByteArray &entry, const struct stat &info) {
        return !S_ISDIR(info.st_mode) && !keptNames.contains(entry);
    });
}

WorkFolder::File::~File() { close(); }

bool WorkFolder::File::open(const QString &folder, const QString &name) {
    close();
    const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + name);
    return Quitting::startUnlessQuitting([&] {
        ffd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (ffd < 0) return false;
        {
            // Known before anything else can happen: the program's end
            // removes it, whatever follows.
            const std::lock_guard<std::mutex> lock(unfinishedLock);
            if (!unfinished.contains(QPair(folder, name))) unfinished.append(QPair(folder, name));
        }
        struct stat info {};
        // An earlier file of this name may have had another mode.
        if (fstat(ffd, &info) != 0 || !S_ISREG(info.st_mode) || fchmod(ffd, 0600) != 0) {
            close();
            return false;
        }
        return true;
    });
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
