#include "ExtractXMLBlock.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// First place at or after `from` where `needle` occurs, ASCII letter case
// ignored; its first character is not a letter and is searched as it is.
qsizetype findIgnoringCase(QByteArrayView text, QByteArrayView needle, qsizetype from) {
    const char *data = text.data();
    const qsizetype size = text.size();
    while (from >= 0 && from + needle.size() <= size) {
        const void *hit = std::memchr(data + from, needle[0], size_t(size - needle.size() - from + 1));
        if (!hit) return -1;
        const qsizetype at = static_cast<const char *>(hit) - data;
        if (std::equal(needle.begin() + 1, needle.end(), data + at + 1,
                       [](char a, char b) { return lowerAscii(a) == lowerAscii(b); }))
            return at;
        from = at + 1;
    }
    return -1;
}

}  // namespace

bool ExtractXMLBlock(const QString &text, const QString &tag, qint64 n, QString &value) {
    if (n < 1) return false;
    const QString plainStart = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString attrStart = QLatin1Char('<') + tag + QLatin1Char(' ');
    const QString endTag = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype step = qMax<qsizetype>(tag.size(), 1);

    qsizetype from = 0;
    for (qint64 k = 1; k <= n; ++k) {
        // The plain start tag wins; the form with attributes counts only when
        // no plain one follows.
        qsizetype start = text.indexOf(plainStart, from, Qt::CaseInsensitive);
        if (start < 0) start = text.indexOf(attrStart, from, Qt::CaseInsensitive);
        if (start < 0) {
            value.clear();
            return false;
        }
        const qsizetype startEnd = text.indexOf(QLatin1Char('>'), start + 1);
        const qsizetype end = text.indexOf(endTag, start, Qt::CaseInsensitive);
        if (startEnd < 0 || end < 0) {
            value.clear();
            return false;
        }
        if (k == n) {
            // An end tag that begins inside the start tag leaves no inner text:
            // the element is malformed and counts as missing.
            if (end < startEnd) {
                value.clear();
                return false;
            }
            value = text.mid(startEnd + 1, end - startEnd - 1);
        }
        from = end + step;
    }
    return true;
}

bool ExtractXMLBlock(QByteArrayView text, QByteArrayView tag, qint64 n, QByteArrayView &value) {
    // Walks the text as the text version does; positions are bytes instead of
    // UTF-16 units, which changes nothing around ASCII tags.
    if (n < 1) return false;
    const QByteArray plainStart = '<' + tag.toByteArray() + '>';
    const QByteArray attrStart = '<' + tag.toByteArray() + ' ';
    const QByteArray endTag = "</" + tag.toByteArray() + '>';
    const qsizetype step = qMax<qsizetype>(tag.size(), 1);

    qsizetype from = 0;
    for (qint64 k = 1; k <= n; ++k) {
        qsizetype start = findIgnoringCase(text, plainStart, from);
        if (start < 0) start = findIgnoringCase(text, attrStart, from);
        if (start < 0) {
            value = {};
            return false;
        }
        const qsizetype startEnd = text.indexOf('>', start + 1);
        const qsizetype end = findIgnoringCase(text, endTag, start);
        if (startEnd < 0 || end < 0) {
            value = {};
            return false;
        }
        if (k == n) {
            if (end < startEnd) {
                value = {};
                return false;
            }
            value = text.sliced(startEnd + 1, end - startEnd - 1);
        }
        from = end + step;
    }
    return true;
}
