/*
 * Turns the inner text of a FILE element into a KeyDescription and decides whether it can be used.
 * readKeyDescription reads five tags and converts TYPE and ENCTYPE to numbers. It accepts the key
 * only when every tag was found, the file name passes isPlainFileName and ENCTYPE is 0 or 1.
 */
#include "worker/KeyDescription.h"

#include "AnswerValues.h"
#include "ExtractXMLBlock.h"

#include <algorithm>

bool isPlainFileName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool readKeyDescription(const QString &file, KeyDescription &key) {
    QString type, enctype;
    // The && chain stops at the first missing tag, so later fields of key stay as they were.
    const bool complete = ExtractXMLBlock(file, QStringLiteral("KEYID"), 1, key.keyid) &&
                          ExtractXMLBlock(file, QStringLiteral("TYPE"), 1, type) &&
                          ExtractXMLBlock(file, QStringLiteral("FILENAME"), 1, key.filename) &&
                          ExtractXMLBlock(file, QStringLiteral("FRAGQTE"), 1, key.fragqte) &&
                          ExtractXMLBlock(file, QStringLiteral("ENCTYPE"), 1, enctype);
    key.type = answerNumber(type);
    key.enctype = answerNumber(enctype);
    return complete && isPlainFileName(key.filename) && (key.enctype == 0 || key.enctype == 1);
}
