// pipesend's reply framing: the input is the service's reply cut into pieces
// (each piece's length in its first byte). The buffer must find the first
// end marker wherever the pieces split it, keep the text before it, and
// count every byte received, as a plain reading of the joined text says.

#include "FuzzSupport.h"
#include "ReplyBuffer.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pipesend::ReplyBuffer buffer;
    std::string joined;  // the text of the pieces, each up to its first zero byte
    std::size_t received = 0;
    bool done = false;
    std::size_t at = 0;
    while (at < size && !done) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const char* piece = reinterpret_cast<const char*>(data + at + 1);
        at += 1 + length;
        const std::size_t needed = buffer.capacityNeededFor(length);
        if (needed != 0) FUZZ_CHECK(buffer.grow(needed));
        FUZZ_CHECK(buffer.capacity() > buffer.received() + length);
        done = buffer.append(piece, length);
        received += length;
        joined += std::string_view(piece, length).substr(0, std::string_view(piece, length).find('\0'));
        FUZZ_CHECK(buffer.received() == received);
        const std::size_t marker = joined.find(pipesend::kEndMarker);
        FUZZ_CHECK(done == (marker != std::string::npos));
        if (done)
            FUZZ_CHECK(buffer.text() == std::string_view(joined).substr(0, marker));
        else
            FUZZ_CHECK(buffer.text() == joined);
    }
    return 0;
}
