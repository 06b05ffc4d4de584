// Light XML reader: the input is a tag, an occurrence, a start and a maximum
// (first bytes) and the text. A value found is a piece of the text, no
// longer than the maximum, and sits between the tag's start and end tags.

#include "FuzzSupport.h"
#include "core/TypV2Utils.h"
#include "securemsg.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t tagLength = data[0] % 8;
    const std::int64_t occurrence = static_cast<std::int8_t>(data[1]);
    const std::int64_t start = static_cast<std::int8_t>(data[2]);
    const std::int64_t maximum = data[3] % 64;
    data += 4;
    size -= 4;
    if (tagLength > size) return 0;
    const std::string tag(reinterpret_cast<const char*>(data), tagLength);
    const std::string text(reinterpret_cast<const char*>(data + tagLength), size - tagLength);

    const std::size_t room = maximum == 0 ? text.size() + 1 : static_cast<std::size_t>(maximum) + 1;
    std::vector<char> out(room + 32, 'Q');
    const std::int64_t result =
        zor2ExtractSmallValueFromXMLLight(text.c_str(), tag.c_str(), occurrence, out.data(), start, maximum);
    for (std::size_t i = room; i < out.size(); ++i) FUZZ_CHECK(out[i] == 'Q');
    if (result != 0) return 0;
    const char* value = out.data();
    const std::size_t length = std::strlen(value);
    FUZZ_CHECK(length < room);
    FUZZ_CHECK(maximum == 0 || length <= static_cast<std::size_t>(maximum));
    const std::string open = "<" + std::string(tag.c_str()) + ">";
    const std::string close = "</" + std::string(tag.c_str()) + ">";
    const std::string plain(text.c_str());
    FUZZ_CHECK(start >= 0 && plain.find(open + value + close, static_cast<std::size_t>(start)) != std::string::npos);
    return 0;
}
