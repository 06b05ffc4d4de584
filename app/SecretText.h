#pragma once

#include <QByteArray>
#include <QString>

#include <mbedtls/platform_util.h>

// Overwrites a text that held a code (one-time code, installation code) before
// it is emptied, so that no copy of it stays behind in freed memory.
inline void wipeSecretText(QString &text) {
    if (text.isEmpty())
        return;
    text.detach();
    mbedtls_platform_zeroize(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

inline void wipeSecretBytes(QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    bytes.detach();
    mbedtls_platform_zeroize(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}
