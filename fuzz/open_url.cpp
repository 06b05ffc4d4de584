// The open-URL parser: a link of the service's web site. Whatever the link,
// an item found holds no separator of the link's syntax, percent-decoding
// leaves a text without "%" as it is and undoes percent-encoding.

#include "App.h"
#include "FuzzSupport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString url = QString::fromUtf8(raw);
    const App::OpenUrlItems items = App::parseOpenUrl(url);
    for (const auto& item : {items.mediaid, items.otp}) {
        if (!item) continue;
        for (QChar c : *item)
            FUZZ_CHECK(c != QLatin1Char(':') && c != QLatin1Char('/') && c != QLatin1Char('&') &&
                       c != QLatin1Char('='));
    }
    if (!url.contains(QLatin1Char('%'))) FUZZ_CHECK(App::percentDecode(url) == url);
    FUZZ_CHECK(App::percentDecode(QString::fromLatin1(QUrl::toPercentEncoding(url))) == url);
    return 0;
}
