// The open-URL parser of App, apart from the application object so that it
// builds with Qt Core alone.

#include "App.h"

#include <QStringList>

QString App::percentDecode(const QString &text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

App::OpenUrlItems App::parseOpenUrl(const QString &url) {
    OpenUrlItems items;
    // Decoding comes first, so an encoded separator acts as a separator.
    QStringList pieces = percentDecode(url).split(QLatin1Char(':'));
    pieces.removeFirst();  // the scheme; a text without ":" leaves nothing
    for (QString piece : std::as_const(pieces)) {
        piece.remove(QLatin1Char('/'));
        const QStringList list = piece.split(QLatin1Char('&'));
        for (const QString &item : list) {
            const QStringList nameValue = item.split(QLatin1Char('='));
            if (nameValue.size() != 2) continue;
            if (nameValue[0].compare(QLatin1String("mediaid"), Qt::CaseInsensitive) == 0) items.mediaid = nameValue[1];
            if (nameValue[0].compare(QLatin1String("otp"), Qt::CaseInsensitive) == 0) items.otp = nameValue[1];
        }
    }
    return items;
}
