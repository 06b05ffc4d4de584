/*
 * Reads at most 4096 bytes of a file and keeps only ASCII letters and digits. It returns an empty
 * string when the file cannot be opened.
 */
#include "MachineIdentifier.h"

#include <QFile>

namespace MachineIdentifier {

QString read(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return filter(file.read(4096));
}

QString filter(const QByteArray &raw) {
    QString out;
    for (const char c : raw) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += QLatin1Char(c);
    }
    return out;
}

}  // namespace MachineIdentifier
