#pragma once
// Standard Base64 (one line, "=" padding) over mbed TLS's coder, with the
// library's result codes: kMemory when a buffer cannot be had, kBase64 for a
// text that is not Base64 or decodes to more than the maximum.

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace base64 {

// The Base64 text of length bytes, in place of out's former content.
TypV2ErrorCode encode(const void* bytes, std::size_t length, std::string& out);
// The same into storage that is wiped when released, for secret bytes.
TypV2ErrorCode encode(const void* bytes, std::size_t length, SecretString& out);

// The bytes of a Base64 text of at most maximum decoded bytes: out holds
// them with one zero byte behind (so a decoded text reads as a C text) and
// length receives their count. On failure out is empty and length is 0, or
// the decoded size when that is what exceeds maximum. coderCode, when given,
// receives mbed TLS's own code for the text (0 when it decodes).
TypV2ErrorCode decode(std::string_view text, std::size_t maximum, SecretBuffer& out, std::size_t& length,
                      int* coderCode = nullptr);

}  // namespace base64
