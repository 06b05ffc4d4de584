#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstring>
#include <utility>

// The one owner of a code (installation code, one-time code) in the program:
// its UTF-8 bytes in a buffer of its own, never shared, handed out as views,
// wiped when the text is reset, replaced or goes away. It moves and never
// copies, so no second copy of the code can come from it by accident.
//
// reset() wipes the bytes in place and keeps the buffer until the object goes
// away, so a view taken by another thread never points to freed memory.
class SecretText {
public:
    SecretText() = default;
    ~SecretText() { release(); }

    SecretText(SecretText &&other) noexcept
        : fdata(std::exchange(other.fdata, nullptr)),
          fsize(std::exchange(other.fsize, 0)),
          fcapacity(std::exchange(other.fcapacity, 0)) {}
    SecretText &operator=(SecretText &&other) noexcept {
        if (this != &other) {
            release();
            fdata = std::exchange(other.fdata, nullptr);
            fsize = std::exchange(other.fsize, 0);
            fcapacity = std::exchange(other.fcapacity, 0);
        }
        return *this;
    }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;

    // A copy of the bytes; the source is left to its owner.
    static SecretText copyOf(QByteArrayView bytes) {
        SecretText secret;
        if (bytes.isEmpty()) return secret;
        secret.fcapacity = std::size_t(bytes.size());
        secret.fdata = new char[secret.fcapacity + 1];
        std::memcpy(secret.fdata, bytes.data(), secret.fcapacity);
        secret.fdata[secret.fcapacity] = '\0';
        secret.fsize = secret.fcapacity;
        return secret;
    }
    // A copy of the text as UTF-8; the intermediate bytes are wiped.
    static SecretText copyOf(QStringView text) {
        QByteArray utf8 = text.toUtf8();
        SecretText secret = copyOf(QByteArrayView(utf8));
        wipeSecretBytes(utf8);
        return secret;
    }
    // Takes the text over: copies it, then wipes the text's characters in
    // place, for every QString that shares them (a widget that held it, a copy
    // made on the way), and empties `text`.
    static SecretText take(QString &text) {
        SecretText secret = copyOf(QStringView(text));
        wipeEverywhere(text);
        return secret;
    }

    QByteArrayView view() const { return QByteArrayView(fdata, qsizetype(fsize)); }
    // The bytes followed by a NUL, for an argument vector ("" when empty).
    const char *c_str() const { return fdata && fsize ? fdata : ""; }
    qsizetype size() const { return qsizetype(fsize); }
    bool isEmpty() const { return fsize == 0; }

    void reset() {
        if (fdata) mbedtls_platform_zeroize(fdata, fcapacity + 1);
        fsize = 0;
    }

    // Wipes a QByteArray's own copy (detached first: another QByteArray that
    // shared it keeps its bytes) and empties it.
    static void wipeSecretBytes(QByteArray &bytes) {
        if (bytes.isEmpty()) return;
        bytes.detach();
        mbedtls_platform_zeroize(bytes.data(), size_t(bytes.size()));
        bytes.clear();
    }
    // Wipes the characters in place, for every object that shares them, and
    // empties `text`. Only for a text that no holder may keep. A text that was
    // never allocated (a literal) holds no code and is only emptied.
    static void wipeEverywhere(QString &text) {
        if (!text.isEmpty() && text.data_ptr().d_ptr())
            mbedtls_platform_zeroize(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar));
        text.clear();
    }
    static void wipeEverywhere(QByteArray &bytes) {
        if (!bytes.isEmpty() && bytes.data_ptr().d_ptr())
            mbedtls_platform_zeroize(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
        bytes.clear();
    }

private:
    void release() {
        reset();
        delete[] fdata;
        fdata = nullptr;
        fcapacity = 0;
    }

    char *fdata = nullptr;
    std::size_t fsize = 0;
    std::size_t fcapacity = 0;
};

// A QByteArray's own copy of a secret: wiped and emptied (see SecretText).
inline void wipeSecretBytes(QByteArray &bytes) { SecretText::wipeSecretBytes(bytes); }
