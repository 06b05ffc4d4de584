// The key service's answers as keyfetch reads them: ExtractXMLBlock over an
// answer, the answer-number and Base64-text readers, and the checks of a key
// description in the download stage. The first byte picks the occurrence,
// the second a tag of the program's, the rest is the answer (UTF-8).

#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "FuzzSupport.h"
#include "worker/KeyDescription.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

const char* const kTags[] = {"ERR",         "ERRHUMAIN",      "PAYLOAD", "FILES",   "FILE",   "KEYID",
                             "TYPE",        "FILENAME",       "FRAGQTE", "ENCTYPE", "NBKEYS", "SLEEPBETWEENFRAG",
                             "ACKDEMATOTP", "URLPOSTINSTALL", "",        "A"};

// The number at the start of a text, read with the C library: blanks, a
// sign, decimal digits, saturated.
qint64 numberByC(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    const char* p = bytes.constData();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!(*p == '+' || *p == '-' || (*p >= '0' && *p <= '9'))) return 0;
    if ((*p == '+' || *p == '-') && !(p[1] >= '0' && p[1] <= '9')) return 0;
    errno = 0;
    return std::strtoll(p, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const qint64 n = static_cast<std::int8_t>(data[0]);
    const QString tag = QString::fromLatin1(kTags[data[1] % (sizeof kTags / sizeof kTags[0])]);
    const QByteArray raw(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const QString text = QString::fromUtf8(raw);

    QString value = QStringLiteral("unchanged");
    if (ExtractXMLBlock(text, tag, n, value)) {
        FUZZ_CHECK(n >= 1);
        FUZZ_CHECK(text.contains(value));
        FUZZ_CHECK(text.contains(QStringLiteral("</") + tag + QLatin1Char('>'), Qt::CaseInsensitive));
    }
    // Texts whose characters all fit in Latin-1 read the same as the C library.
    bool latin1 = true;
    for (QChar c : text) latin1 = latin1 && c.unicode() != 0 && c.unicode() < 0x100;
    if (latin1) FUZZ_CHECK(answerNumber(text) == numberByC(text));

    FUZZ_CHECK(decodeBase64Text(QString::fromLatin1(raw.toBase64())) == QString::fromUtf8(raw));

    KeyDescription key;
    if (readKeyDescription(text, key)) {
        FUZZ_CHECK(key.enctype == 0 || key.enctype == 1);
        FUZZ_CHECK(!key.filename.isEmpty() && key.filename != QLatin1String(".") &&
                   key.filename != QLatin1String(".."));
        for (QChar c : key.filename) FUZZ_CHECK(c != QLatin1Char('/') && c.unicode() >= 0x20 && c.unicode() != 0x7f);
        QString filename;
        FUZZ_CHECK(ExtractXMLBlock(text, QStringLiteral("FILENAME"), 1, filename) && filename == key.filename);
    }
    return 0;
}
