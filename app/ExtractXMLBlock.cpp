#include "ExtractXMLBlock.h"

#include <QByteArray>

#include <limits>

bool ExtractXMLBlock(const QString &text, const QString &tag, qint64 n, QString &value) {
    if (n < 1)
        return false;
    const QString plainStart = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString attrStart = QLatin1Char('<') + tag + QLatin1Char(' ');
    const QString endTag = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype step = qMax<qsizetype>(tag.size(), 1);

    qsizetype from = 0;
    for (qint64 k = 1; k <= n; ++k) {
        // The plain start tag wins; the form with attributes counts only when
        // no plain one follows.
        qsizetype start = text.indexOf(plainStart, from, Qt::CaseInsensitive);
        if (start < 0)
            start = text.indexOf(attrStart, from, Qt::CaseInsensitive);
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

qint64 answerNumber(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') ||
                               text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulate toward the sign so that the 64-bit minimum is reachable;
    // the fraction part, if any, is cut off (toward zero).
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 result = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const int digit = text[i].unicode() - '0';
        if (negative) {
            if (result < (minValue + digit) / 10)
                return minValue;
            result = result * 10 - digit;
        } else {
            if (result > (maxValue - digit) / 10)
                return maxValue;
            result = result * 10 + digit;
        }
    }
    return result;
}

QString decodeBase64Text(const QString &text) {
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}
