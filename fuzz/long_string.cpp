// UTF-8 to long-string converter: the first byte is the maximum, the rest
// the text. The output ends inside its maximum + 1 bytes; for an ASCII text
// it is the text's first characters with CR LF and LF turned into CR; an
// invalid text leaves the destination as it was.

#include "FuzzSupport.h"
#include "securemsg.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int64_t maximum = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<unsigned char> out(static_cast<std::size_t>(maximum) + 1 + 32, 'Q');
    copyTextUtf8ToLongStr(out.data(), text.c_str(), maximum);
    for (std::size_t i = static_cast<std::size_t>(maximum) + 1; i < out.size(); ++i) FUZZ_CHECK(out[i] == 'Q');
    const bool untouched = out[0] == 'Q' && std::memchr(out.data(), '\0', out.size()) == nullptr;
    if (untouched) return 0;
    FUZZ_CHECK(std::memchr(out.data(), '\0', static_cast<std::size_t>(maximum) + 1) != nullptr);

    const char* plain = text.c_str();
    bool ascii = true;
    for (const char* p = plain; *p != '\0'; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    if (!ascii) return 0;
    std::string expected;
    const std::string head = std::string(plain).substr(0, static_cast<std::size_t>(maximum));
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ++i;
        expected += head[i] == '\n' ? '\r' : head[i];
    }
    FUZZ_CHECK(expected == reinterpret_cast<const char*>(out.data()));
    return 0;
}
