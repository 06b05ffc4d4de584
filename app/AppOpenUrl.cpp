// The open-URL parser of App, apart from the application object so that it
// builds with Qt Core alone.
//
// A link holds the media id and the one-time code: the parser works on one
// byte buffer of its own, wiped before it returns, and makes no other copy of
// the link than the values it returns.

#include "App.h"

#include "SecretText.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-8 bytes of `text`, percent-decoded, in a buffer of their own (the
// decoding is done in place: the text's only other copy is wiped).
QByteArray decodedBytes(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.detach();
    char *data = bytes.data();
    qsizetype out = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (data[i] == '%' && i + 2 < bytes.size() && hexValue(data[i + 1]) >= 0 && hexValue(data[i + 2]) >= 0) {
            data[out++] = char(hexValue(data[i + 1]) * 16 + hexValue(data[i + 2]));
            i += 2;
        } else {
            data[out++] = data[i];
        }
    }
    mbedtls_platform_zeroize(data + out, size_t(bytes.size() - out));
    bytes.truncate(out);
    return bytes;
}

bool sameName(QByteArrayView name, const char *expected) {
    return name.compare(QByteArrayView(expected), Qt::CaseInsensitive) == 0;
}

}  // namespace

QString App::percentDecode(const QString &text) {
    QByteArray bytes = decodedBytes(text);
    QString decoded = QString::fromUtf8(bytes);
    SecretText::wipeEverywhere(bytes);
    return decoded;
}

App::OpenUrlItems App::parseOpenUrl(const QString &url) {
    OpenUrlItems items;
    // Decoding comes first, so an encoded separator acts as a separator.
    QByteArray bytes = decodedBytes(url);
    const qsizetype scheme = bytes.indexOf(':');
    if (scheme >= 0) {
        // Every "/" after the scheme goes; items are the texts between ":"
        // and "&", each "name=value" with exactly one "=".
        char *data = bytes.data();
        qsizetype end = scheme + 1;
        for (qsizetype i = scheme + 1; i < bytes.size(); ++i)
            if (data[i] != '/') data[end++] = data[i];
        qsizetype start = scheme + 1;
        for (qsizetype i = scheme + 1; i <= end; ++i) {
            if (i < end && data[i] != ':' && data[i] != '&') continue;
            const QByteArrayView item(data + start, i - start);
            start = i + 1;
            const qsizetype equals = item.indexOf('=');
            if (equals < 0 || item.sliced(equals + 1).contains('=')) continue;
            const QByteArrayView name = item.first(equals);
            std::optional<QString> *target = sameName(name, "mediaid") ? &items.mediaid
                                             : sameName(name, "otp")   ? &items.otp
                                                                       : nullptr;
            if (!target) continue;
            // An earlier value of the name is replaced: its text is wiped.
            if (*target) SecretText::wipeEverywhere(**target);
            *target = QString::fromUtf8(item.sliced(equals + 1));
        }
    }
    SecretText::wipeEverywhere(bytes);
    return items;
}
