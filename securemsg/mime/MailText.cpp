/*
 * Implements MailText over SecretBuffer storage: append grows it through reserve and keeps a zero
 * byte behind the text, and a failed append clears ok_ so later appends do nothing. releaseCopy
 * hands out a malloc copy, which replaceLibraryText swaps in for the caller's text.
 */
#include "mime/MailText.h"

#include "core/StringHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

void MailText::append(std::string_view text) {
    if (!ok_ || text.empty()) return;
    // The text and the zero byte behind it, counted without overflow.
    if (text.size() > SIZE_MAX - 1 - length_ || !reserve(length_ + text.size() + 1)) {
        ok_ = false;
        return;
    }
    std::memcpy(storage_.data() + length_, text.data(), text.size());
    length_ += text.size();
    storage_.data()[length_] = 0;
}

void MailText::clear() {
    storage_.wipe();
    length_ = 0;
}

bool MailText::reserve(std::size_t needed) {
    if (needed <= storage_.size()) return true;
    // Capacity starts at 256 and doubles until it covers needed; past SIZE_MAX / 2 it jumps
    // straight to needed, so doubling cannot wrap. For example, 300 bytes needed from empty
    // storage gives 256, then 512.
    std::size_t capacity = storage_.size() < 256 ? 256 : storage_.size();
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    SecretBuffer grown(capacity);
    if (!grown.valid()) return false;
    if (length_ > 0) std::memcpy(grown.data(), storage_.data(), length_ + 1);
    storage_ = std::move(grown);
    return true;
}

char* MailText::releaseCopy() const {
    char* copy = static_cast<char*>(std::malloc(length_ + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, c_str(), length_ + 1);
    return copy;
}

bool replaceLibraryText(char** text, const MailText& mail) {
    char* copy = mail.releaseCopy();
    if (copy == nullptr) return false;
    if (*text != nullptr) stringhelpers::wipeAndFree(*text, static_cast<int64_t>(std::strlen(*text)));
    *text = copy;
    return true;
}
