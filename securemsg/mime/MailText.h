#pragma once
// A growing zero-terminated text for mail parts. Mail texts carry decrypted
// message text, so every storage the text leaves behind while it grows, and
// the last one when it goes away, is wiped (it lives in SecretBuffer).

#include "core/SecretBuffer.h"

#include <cstddef>
#include <string_view>

class MailText {
public:
    MailText() = default;
    MailText(const MailText&) = delete;
    MailText& operator=(const MailText&) = delete;

    // Appending stops for good once memory ran out; ok() then answers false.
    void append(std::string_view text);
    void append(const char* data, std::size_t length) { append(std::string_view(data, length)); }
    void put(char c) { append(std::string_view(&c, 1)); }
    void clear();

    bool ok() const { return ok_; }
    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }
    // Always zero-terminated.
    const char* c_str() const { return length_ == 0 ? "" : storage_.chars(); }
    std::string_view view() const { return {c_str(), length_}; }

    // A new zero-terminated copy (malloc) for a caller who releases it with
    // Zorv2FreeNativePtrStr; null when memory ran out.
    char* releaseCopy() const;

private:
    bool reserve(std::size_t needed);

    SecretBuffer storage_;
    std::size_t length_ = 0;
    bool ok_ = true;
};

// Replaces *text, a text the library handed out (or null for an empty one),
// with a new copy of mail; the old text is wiped and freed. False when
// memory ran out (then *text stays as it was).
bool replaceLibraryText(char** text, const MailText& mail);
