#include "Window1.h"

#include "Settings.h"

#include <QDirIterator>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The folder exists, is a folder (a link to a folder counts) and may be written to.
bool usableFolder(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir()) return false;
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

QString folderOf(qint64 selection) {
    switch (selection) {
        case 1: return Settings::keyFolderV1Primary();
        case -1: return Settings::keyFolderV1Secondary();
        case 2:
        case 3: return Settings::keyFolderV2();
        default: return {};
    }
}

bool accepted(const QString &name, qint64 selection) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.size() < 4) return false;
    if (name.at(name.size() - 4) != QLatin1Char('.')) return false;
    const QString last3 = name.right(3);
    switch (selection) {
        case 3:
            return name.endsWith(QLatin1String(".key"), Qt::CaseInsensitive) ||
                   name.endsWith(QLatin1String(".pem"), Qt::CaseInsensitive);
        case 1:
        case -1: return last3.at(0) == QLatin1Char('1') && Window1::isnumber(last3);
        case 2: return last3.at(0) == QLatin1Char('2') && Window1::isnumber(last3);
        default: return false;
    }
}

}  // namespace

bool Window1::checkfolders() const {
    // All three are tested, whatever the earlier ones gave.
    const bool primary = usableFolder(Settings::keyFolderV1Primary());
    const bool secondary = usableFolder(Settings::keyFolderV1Secondary());
    const bool v2 = usableFolder(Settings::keyFolderV2());
    return primary && secondary && v2;
}

QString Window1::getlisteclefspresentes(qint64 selection) const {
    const QString folder = folderOf(selection);
    if (folder.isEmpty()) return {};
    QString list;
    // Regular files of the folder and its subfolders, in the order the walk
    // meets them; links are neither collected nor followed.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        if (info.isSymLink() || !info.isFile()) continue;
        const QString name = info.fileName();
        if (!accepted(name, selection)) continue;
        if (!list.isEmpty()) list += QLatin1Char('|');
        list += name;
    }
    return list;
}

bool Window1::isnumber(const QString &text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}
