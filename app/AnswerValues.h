#pragma once

#include <QString>
#include <QtGlobal>

// Values read out of a service answer.

// A number in an answer: the signed decimal number at the start of the text
// (0 when the text does not start with one), saturated to the 64-bit range.
qint64 answerNumber(const QString &text);

// Standard Base64 of an answer value, decoded as UTF-8 text.
QString decodeBase64Text(const QString &text);
