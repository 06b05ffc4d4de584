/*
 * Reads two kinds of values out of service answers: a leading signed decimal integer that is
 * clamped to the 64-bit range, and Base64 text decoded as UTF-8. Both are free functions and share
 * no state.
 */
#include "AnswerValues.h"

#include <QByteArray>

#include <limits>

qint64 answerNumber(const QString &text) {
    qsizetype i = 0;
    // Only space, tab, CR and LF are skipped. Any other leading character, such as a form feed or
    // a letter, stops the digit loop at once, so the result is 0.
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
            // Here the limit check lets the minimum be reached exactly. With result
            // -922337203685477580 and digit 8, (min+8)/10 equals result, so the value becomes
            // -9223372036854775808. With digit 9, the bound is -922337203685477579, result is
            // below it, and min is returned.
            if (result < (minValue + digit) / 10) return minValue;
            result = result * 10 - digit;
        } else {
            if (result > (maxValue - digit) / 10) return maxValue;
            result = result * 10 + digit;
        }
    }
    return result;
}

QString decodeBase64Text(const QString &text) { return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1())); }
