// Routing XML readers: a received routing XML becomes the mail header. Every
// header line ends in CR LF and no bare CR or LF gets into a line, so no
// value of the routing XML can add a header line of its own; no line holds
// more than 998 characters. The address list converter reads the same text.

#include "FuzzSupport.h"
#include "securemsg.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void checkLines(const char* header) {
    const std::size_t length = std::strlen(header);
    std::size_t column = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (header[i] == '\r') FUZZ_CHECK(i + 1 < length && header[i + 1] == '\n');
        if (header[i] == '\n') FUZZ_CHECK(i > 0 && header[i - 1] == '\r');
        column = header[i] == '\r' || header[i] == '\n' ? 0 : column + 1;
        FUZZ_CHECK(column <= 998);
    }
    FUZZ_CHECK(length == 0 || (length >= 2 && std::strcmp(header + length - 2, "\r\n") == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::int64_t fold : {0, 1}) {
        char* header = nullptr;
        if (getHeaderMimeFromRoutXML(text.c_str(), &header, fold) == 0 && header != nullptr) checkLines(header);
        Zorv2FreeNativePtrStr(&header);
    }
    std::vector<char> out(2048 + 32, 'Q');
    convertaddressestomss(text.c_str(), out.data());
    FUZZ_CHECK(std::memchr(out.data(), '\0', 2048) != nullptr);
    for (std::size_t i = 2048; i < out.size(); ++i) FUZZ_CHECK(out[i] == 'Q');
    return 0;
}
