// Lengths, positions and capacities at the far ends of int64_t through every
// function of the library that takes one. Each answers as its documentation
// says and raises no signal: under the asan preset UndefinedBehaviorSanitizer
// stops the program at any size check that overflows. The output area is
// filled with a sentinel: where the result does not fit (or a length or
// position is refused) it stays whole; where a huge capacity or maximum only
// bounds a short result, the result is written and nothing behind it. A huge
// length goes with a short real buffer only where the function refuses it
// before reading; where its contract makes it read every byte, the huge row
// passes no buffer at all.

#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "charset/LongString.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

// INT64_MAX and INT64_MAX - 1 overflow as soon as a check adds 1 or 2 to them. 2^62 survives small
// additions but overflows once it is multiplied by 2 or more.
constexpr std::int64_t kHuge[] = {INT64_MAX, INT64_MAX - 1, std::int64_t{1} << 62};
// These run only for rows whose argument is signed. INT64_MIN has no positive counterpart, so
// negating it overflows too.
constexpr std::int64_t kNegative[] = {-1, INT64_MIN};
// Any byte a call writes past its expected result differs from '#' and shows up in the hex
// comparison.
constexpr char kSentinel = '#';

// The output of a call: 64 bytes of sentinel, the row's initial bytes at the
// start.
struct Area {
    // The alignment lets longs() read the same 64 bytes as eight int64_t code points without a
    // misaligned access.
    alignas(std::int64_t) std::array<char, 64> bytes;

    // The fill comes first, so only the row's initial bytes differ from the sentinel. start must
    // not be longer than 64 bytes, because memcpy is not bounded here.
    explicit Area(const std::string& start) {
        bytes.fill(kSentinel);
        std::memcpy(bytes.data(), start.data(), start.size());
    }
    // These are three views of the same bytes, one for each parameter type the rows pass: char,
    // unsigned char and int64_t.
    char* text() { return bytes.data(); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
    std::int64_t* longs() { return reinterpret_cast<std::int64_t*>(bytes.data()); }
};

// The bytes of a long string (code points of 8 bytes each, zero included).
std::string longBytes(std::initializer_list<std::int64_t> codes) {
    // Each code is appended as its 8 bytes in host order, so the result matches what the library
    // leaves in longs(). For example, longBytes({0x41, 0}) is 16 bytes.
    std::string out;
    for (std::int64_t code : codes) out.append(reinterpret_cast<const char*>(&code), sizeof code);
    return out;
}

// What a call gives: its result (0 for a function without one) and the bytes
// at the start of its output area, behind which the sentinel stays.
struct Expect {
    // The result is compared by equality with what the row's lambda returns. Rows for functions
    // without a result return 0.
    std::int64_t result;
    // A wanted Area is built from this string, with sentinel behind it. Its length therefore marks
    // exactly where writing must stop, and any terminating zero has to be spelled out.
    std::string area;
};

// Each row checks one argument of one function. The row is run once per value in kHuge and, when
// negative is set, once per value in kNegative.
struct Row {
    const char* name;
    std::string initial;  // the area's first bytes before the call
    // The lambda receives the extreme value and a fresh area, and returns the value compared with
    // Expect::result.
    std::function<std::int64_t(std::int64_t value, Area& area)> call;
    Expect huge;
    std::optional<Expect> negative;  // none where the argument is unsigned
};

// When gtest reports the parameter, this prints the row's name instead of the raw bytes of its
// std::function and strings.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// One creator at namespace scope serves every block row. Each call builds its own block from it.
TypV2InstanceCreator creator;

// Passing a size keeps embedded and trailing zero bytes. For example, text("abc", 4) is four bytes
// ending in 0, while plain "abc" converts to three bytes.
std::string text(const char* bytes, std::size_t size) { return std::string(bytes, size); }

// The ExtractFirstPJFromMime row expects "hello" from this text, 5 bytes without a terminator.
const std::string kMime = "Content-Disposition: attachment\n\naGVsbG8= --";

// The bounded appenders with "abc": where it is put and where the position
// must be after the call.
std::int64_t pushed(Area& area, std::int64_t capacity, std::int64_t position, std::int64_t length,
                    std::int64_t positionAfter) {
    // position is in and out. The lambda passes the value it expects afterwards, so an unchanged
    // position is checked the same way as a moved one. ZorV2Mystrpush's own return value is not
    // compared.
    ZorV2Mystrpush(area.text(), capacity, &position, "abc", length);
    EXPECT_EQ(position, positionAfter);
    return 0;
}

std::int64_t concatenated(Area& area, std::int64_t capacity, std::int64_t position, std::int64_t length,
                          std::int64_t positionAfter) {
    // Unlike ZorV2Mystrpush, Concatenate's result is compared, so refusals show up as kNoRoom or
    // kNullText as well as through the position.
    const std::int64_t result = TypV2Utils().Concatenate(area.text(), "abc", length, &position, capacity);
    EXPECT_EQ(position, positionAfter);
    return result;
}

// A grey block in memory said to be length bytes long: no text comes out.
std::int64_t decryptedGrey(bool verbose, std::int64_t length) {
    // The string is static, so the pointer stays valid. Only 23 real bytes sit behind a length
    // claimed to be up to INT64_MAX, so the call must refuse the length before reading.
    static const std::string grey = "not a grey block at all";
    const testsupport::TempFolder keys("sizes");
    const auto* bytes = reinterpret_cast<const unsigned char*>(grey.data());
    char* text = nullptr;
    const std::int64_t result = verbose
                                    ? Zor2DecrypterGrisMemVerbose(bytes, length, keys.folder().c_str(), "pass", &text)
                                    : Zor2DecrypterGrisMem(bytes, length, keys.folder().c_str(), "pass", &text);
    // On a refused length, no plaintext pointer may be handed back.
    EXPECT_EQ(text, nullptr);
    return result;
}

// clang-format off
const Row kRows[] = {
    // ---- plain functions of securemsg.h
    {"uppercasecharstring_count", text("abc", 4),
     [](std::int64_t v, Area& a) { uppercasecharstring(a.text(), v); return 0; },
     {0, text("ABC", 4)}, Expect{0, text("abc", 4)}},
    {"lowercasecharstring_count", text("ABC", 4),
     [](std::int64_t v, Area& a) { lowercasecharstring(a.text(), v); return 0; },
     {0, text("abc", 4)}, Expect{0, text("ABC", 4)}},
    {"ZorV2Mystrcpy_capacity", "",
     [](std::int64_t v, Area& a) { ZorV2Mystrcpy(a.text(), "abc", v); return 0; },
     {0, text("abc", 4)}, Expect{0, ""}},
    {"ZorV2Mystrcat_capacity", text("ab", 3),
     [](std::int64_t v, Area& a) { ZorV2Mystrcat(a.text(), "cd", v); return 0; },
     {0, text("abcd", 5)}, Expect{0, text("ab", 3)}},
    {"ZorV2MyFreeClear_length", "",
     [](std::int64_t v, Area&) { ZorV2MyFreeClear(nullptr, v); return 0; },
     {0, ""}, Expect{0, ""}},
    {"ZorV2Mystrpush_position", text("xy", 3),
     [](std::int64_t v, Area& a) { return pushed(a, 16, v, 3, v); },
     {0, text("xy", 3)}, Expect{0, text("xy", 3)}},
    {"ZorV2Mystrpush_length", text("xy", 3),
     [](std::int64_t v, Area& a) { return pushed(a, 16, 0, v, 0); },
     {0, text("xy", 3)}, Expect{0, text("xy", 3)}},
    {"ZorV2Mystrpush_capacity", text("xy", 3),
     [](std::int64_t v, Area& a) { return pushed(a, v, 0, 3, v > 0 ? 3 : 0); },
     {0, text("abc\0", 5)}, Expect{0, text("xy", 3)}},
    {"convertirmacromantoutf8_inputLength", "",
     [](std::int64_t v, Area& a) {
         // The -7 start proves the call set written to 0 rather than leaving it as it was.
         std::int64_t written = -7;
         const std::int64_t result =
             convertirmacromantoutf8(reinterpret_cast<const unsigned char*>("ab\x8E"), v, a.data(), &written);
         EXPECT_EQ(written, 0);
         return result;
     },
     {0, ""}, Expect{0, ""}},
    {"macosromanversisolatin_inputLength", "",
     [](std::int64_t v, Area& a) {
         // capacity is in and out. A huge length leaves it at 0, while a negative length leaves
         // the starting 4 untouched, together with kNullText.
         std::int64_t capacity = 4;
         const std::int64_t result =
             macosromanversisolatin(reinterpret_cast<const unsigned char*>("a\r"), v, a.data(), &capacity);
         EXPECT_EQ(capacity, v < 0 ? 4 : 0);
         return result;
     },
     {ZorErr::kNoRoom, ""}, Expect{ZorErr::kNullText, ""}},
    {"macosromanversisolatin_capacity", "",
     [](std::int64_t v, Area& a) {
         // With room, the two bytes "a\r" come out as "a\r\n", 3 bytes, plus a zero byte. That
         // makes capacity 3, and the area holds 4 written bytes. A negative capacity gives kNoRoom
         // and 0.
         std::int64_t capacity = v;
         const std::int64_t result =
             macosromanversisolatin(reinterpret_cast<const unsigned char*>("a\r"), 2, a.data(), &capacity);
         EXPECT_EQ(capacity, v < 0 ? 0 : 3);
         return result;
     },
     {ZorErr::kOk, text("a\r\n", 4)}, Expect{ZorErr::kNoRoom, ""}},
    {"convertisolatinversmacroman_length", text("a\n", 3),
     [](std::int64_t v, Area& a) { convertisolatinversmacroman(v < 0 ? a.data() : nullptr, v, 0); return 0; },
     {0, text("a\n", 3)}, Expect{0, text("a\n", 3)}},
    {"copyTextUtf8ToLongStr_maximum", "",
     [](std::int64_t v, Area& a) { copyTextUtf8ToLongStr(a.data(), "ab\n", v); return 0; },
     {0, text("ab\r", 4)}, Expect{0, ""}},
    {"zor2encodeQuotedPrintableParam_length", "",
     [](std::int64_t v, Area&) {
         // Presetting out and outLength shows that a refusal resets both: out stays null and
         // outLength becomes 0.
         char* out = nullptr;
         std::int64_t outLength = -7;
         const std::int64_t result =
             zor2encodeQuotedPrintableParam(reinterpret_cast<const unsigned char*>("abc"), v, &out, &outLength, 78);
         EXPECT_EQ(out, nullptr);
         EXPECT_EQ(outLength, 0);
         return result;
     },
     {ZorErr::kMemory, ""}, Expect{ZorErr::kNullText, ""}},
    {"zor2encodeQuotedPrintable_length", "",
     [](std::int64_t v, Area&) {
         char* out = nullptr;
         std::int64_t outLength = -7;
         const std::int64_t result =
             zor2encodeQuotedPrintable(reinterpret_cast<const unsigned char*>("abc"), v, &out, &outLength);
         EXPECT_EQ(out, nullptr);
         EXPECT_EQ(outLength, 0);
         return result;
     },
     {ZorErr::kMemory, ""}, Expect{ZorErr::kNullText, ""}},
    {"zor2encodeQuotedPrintableParam_firstLineLimit", "",
     [](std::int64_t v, Area& a) {
         // The limit is cast to uint64_t, so a negative value would turn into a huge one. That is
         // why this row has no negative check.
         char* out = nullptr;
         std::int64_t outLength = 0;
         const std::int64_t result = zor2encodeQuotedPrintableParam(
             reinterpret_cast<const unsigned char*>("a=b"), 3, &out, &outLength, static_cast<std::uint64_t>(v));
         // outLength excludes the terminator, so "a=3Db" copies 5 + 1 = 6 bytes, matching
         // text("a=3Db", 6).
         if (out != nullptr) std::memcpy(a.text(), out, static_cast<std::size_t>(outLength) + 1);
         Zorv2FreeNativePtrStr(&out);
         return result;
     },
     {ZorErr::kOk, text("a=3Db", 6)}, std::nullopt},
    {"foldSubject_capacity", "",
     [](std::int64_t v, Area& a) { return foldSubject("abc", a.text(), v); },
     {ZorErr::kOk, text("=?utf-8?B?YWJj?=\r\n", 19)}, Expect{ZorErr::kBadCapacity, ""}},
    {"limite78param_firstLimit", text("abc", 4),
     [](std::int64_t v, Area& a) { return limite78param(a.text(), v); },
     {ZorErr::kOk, text("abc", 4)}, Expect{ZorErr::kOk, text("a\r\n bc", 7)}},
    {"zor2ExtractSmallValueFromXMLLight_start", "",
     [](std::int64_t v, Area& a) { return zor2ExtractSmallValueFromXMLLight("<T>abc</T>", "T", 1, a.text(), v, 0); },
     {ZorErr::kXmlNotFound, ""}, Expect{ZorErr::kXmlNotFound, ""}},
    {"zor2ExtractSmallValueFromXMLLight_maximum", "",
     [](std::int64_t v, Area& a) { return zor2ExtractSmallValueFromXMLLight("<T>abc</T>", "T", 1, a.text(), 0, v); },
     {ZorErr::kOk, text("abc", 4)}, Expect{ZorErr::kXmlTooLong, ""}},
    {"zor2ExtractSmallValueFromXMLLight_occurrence", "",
     [](std::int64_t v, Area& a) { return zor2ExtractSmallValueFromXMLLight("<T>abc</T>", "T", v, a.text(), 0, 0); },
     {ZorErr::kXmlNotFound, ""}, Expect{ZorErr::kXmlNotFound, ""}},
    {"Zor2DecrypterGrisMem_length", "",
     [](std::int64_t v, Area&) { return decryptedGrey(false, v); },
     {ZorErr::kBlockTooLarge, ""}, Expect{ZorErr::kNullText, ""}},
    {"Zor2DecrypterGrisMemVerbose_length", "",
     [](std::int64_t v, Area&) { return decryptedGrey(true, v); },
     {ZorErr::kBlockTooLarge, ""}, Expect{ZorErr::kNullText, ""}},

    // ---- the toolbox
    {"Concatenate_position", text("xy", 3),
     [](std::int64_t v, Area& a) { return concatenated(a, 16, v, 3, v); },
     {ZorErr::kNoRoom, text("xy", 3)}, Expect{ZorErr::kNullText, text("xy", 3)}},
    {"Concatenate_length", text("xy", 3),
     [](std::int64_t v, Area& a) { return concatenated(a, 16, 0, v, 0); },
     {ZorErr::kNoRoom, text("xy", 3)}, Expect{ZorErr::kNullText, text("xy", 3)}},
    {"Concatenate_capacity", text("xy", 3),
     [](std::int64_t v, Area& a) { return concatenated(a, v, 0, 3, v > 0 ? 3 : 0); },
     {ZorErr::kOk, text("abc", 4)}, Expect{ZorErr::kNoRoom, text("xy", 3)}},
    {"possubstringsimplenocase_start", "",
     [](std::int64_t v, Area&) { return TypV2Utils().possubstringsimplenocase("abcABC", 6, v, "abc"); },
     {-1, ""}, Expect{-1, ""}},
    {"possubstringsimplenocase_length", "",
     [](std::int64_t v, Area&) { return TypV2Utils().possubstringsimplenocase("ABCabc", v, 0, "abc"); },
     {0, ""}, Expect{-1, ""}},
    {"ExtractFirstPJFromMime_length", "",
     [](std::int64_t v, Area& a) {
         // Only length bytes are copied, with no terminator, so "hello" fills 5 bytes and the
         // sentinel follows. The buffer is released with std::free.
         std::uint8_t* data = nullptr;
         std::int64_t length = -7;
         const std::int64_t result = TypV2Utils().ExtractFirstPJFromMime(kMime.c_str(), v, &data, &length);
         if (data != nullptr) std::memcpy(a.text(), data, static_cast<std::size_t>(length));
         std::free(data);
         return result;
     },
     {ZorErr::kOk, "hello"}, Expect{ZorErr::kNullText, ""}},
    {"Hexadecimalise_count", "",
     [](std::int64_t v, Area& a) {
         // Only 2 real bytes back a huge count. The expected empty area means the call writes
         // nothing at all.
         const std::uint8_t bytes[] = {0xAB, 0xCD};
         TypV2Utils().Hexadecimalise(bytes, v, a.text());
         return 0;
     },
     {0, ""}, Expect{0, ""}},
    {"FreeElementsListContent_count", "",
     [](std::int64_t v, Area&) {
         // entries holds a real allocation. Negative counts pass the list and must leave it alone,
         // with kOk and entries[0] still set, before the test frees it. Huge counts pass a null
         // list and get kNullInput.
         char* entries[1] = {static_cast<char*>(std::malloc(1))};
         const std::int64_t result = TypV2Utils().FreeElementsListContent(v < 0 ? entries : nullptr, v);
         EXPECT_NE(entries[0], nullptr);
         std::free(entries[0]);
         return result;
     },
     {ZorErr::kNullInput, ""}, Expect{ZorErr::kOk, ""}},
    {"Convert0Ato0D_length", text("a\n", 3),
     [](std::int64_t v, Area& a) { TypV2Utils().Convert0Ato0D(v < 0 ? a.text() : nullptr, v); return 0; },
     {0, text("a\n", 3)}, Expect{0, text("a\n", 3)}},
    {"GetElementsFromList_count", "",
     [](std::int64_t v, Area&) {
         // count is in and out: the room in entries goes in, the number found comes out. A huge
         // count yields both "a" and "b" with kOk. A negative count gives kListFull and 0, and the
         // free then releases nothing.
         TypV2Utils utils;
         char* entries[2] = {nullptr, nullptr};
         std::int64_t count = v;
         const std::int64_t result = utils.GetElementsFromList("a,b", ',', entries, &count);
         EXPECT_EQ(count, v < 0 ? 0 : 2);
         utils.FreeElementsListContent(entries, count);
         return result;
     },
     {ZorErr::kOk, ""}, Expect{ZorErr::kListFull, ""}},
    {"hexdump_count", "",
     [](std::int64_t v, Area&) {
         // Huge counts pass a null pointer and negative ones one real byte. Nothing is compared,
         // so the row passes as long as the call raises no signal.
         const std::uint8_t bytes[] = {0xAB};
         TypV2Utils().hexdump(v < 0 ? bytes : nullptr, v);
         return 0;
     },
     {0, ""}, Expect{0, ""}},

    // ---- long strings
    {"copyTextLong_maximum", "",
     [](std::int64_t v, Area& a) {
         // A huge maximum copies all three code points, 24 bytes. A negative maximum leaves the
         // area untouched.
         const std::int64_t source[] = {0x41, 0x20AC, 0};
         copyTextLong(a.longs(), source, v);
         return 0;
     },
     {0, longBytes({0x41, 0x20AC, 0})}, Expect{0, ""}},
    {"convertMacStrToUnicodeLongStr_length", "",
     [](std::int64_t v, Area& a) {
         // For the huge rows, the expected area is the code points 0x61 and 0xE9 followed by a
         // zero code point, with nothing written after them.
         convertMacStrToUnicodeLongStr(a.longs(), reinterpret_cast<const unsigned char*>("a\x8E"), v);
         return 0;
     },
     {0, longBytes({0x61, 0xE9, 0})}, Expect{0, ""}},

    // ---- block trees
    {"ExportBlockAsXML_position", text("xy", 3),
     [](std::int64_t v, Area& a) {
         // Each call builds a fresh block named "B". A refused position must come back unchanged:
         // kNoRoom for huge values, kNullText for negative ones.
         BlockTree block(creator.newTypV2BlockCell());
         block->InitCreate(&creator);
         block->SetBlockName("B");
         std::int64_t position = v;
         const std::int64_t result = block->ExportBlockAsXML(a.text(), &position, 16, 0);
         EXPECT_EQ(position, v);
         return result;
     },
     {ZorErr::kNoRoom, text("xy", 3)}, Expect{ZorErr::kNullText, text("xy", 3)}},
    {"ExportBlockAsXML_capacity", text("xy", 3),
     [](std::int64_t v, Area& a) {
         // Starting at position 0, a huge capacity exports "<B><DATA></DATA></B>" plus its
         // terminator, 21 bytes. A negative capacity is refused with the area untouched.
         BlockTree block(creator.newTypV2BlockCell());
         block->InitCreate(&creator);
         block->SetBlockName("B");
         std::int64_t position = 0;
         return block->ExportBlockAsXML(a.text(), &position, v, 0);
     },
     {ZorErr::kOk, text("<B><DATA></DATA></B>", 21)}, Expect{ZorErr::kNoRoom, text("xy", 3)}},
    {"PushDataInPtr_position", "",
     [](std::int64_t v, Area& a) {
         // The position is unsigned, so this row has no negative case. A huge start must be
         // refused with kFlatNoRoom and left unchanged.
         BlockTree block(creator.newTypV2BlockCell());
         block->InitCreate(&creator);
         std::uint64_t position = static_cast<std::uint64_t>(v);
         const std::int64_t result = block->PushDataInPtr(a.data(), &position, 16);
         EXPECT_EQ(position, static_cast<std::uint64_t>(v));
         return result;
     },
     {ZorErr::kFlatNoRoom, ""}, std::nullopt},
    {"LoadFromFlatData_position", "",
     [](std::int64_t v, Area& a) {
         // Reading from a huge start in a 16-byte buffer must report kFlatShort and touch nothing.
         BlockTree block(creator.newTypV2BlockCell());
         block->InitCreate(&creator);
         std::uint64_t position = static_cast<std::uint64_t>(v);
         return block->LoadFromFlatData(a.data(), &position, 16);
     },
     {ZorErr::kFlatShort, ""}, std::nullopt},
};
// clang-format on

class SizeArgument : public ::testing::TestWithParam<Row> {};

TEST_P(SizeArgument, DocumentedAnswerAndNothingWrittenPastTheResult) {
    const Row& row = GetParam();
    auto check = [&](std::int64_t value, const Expect& expect) {
        SCOPED_TRACE(value);
        // Each value gets a fresh area, so bytes written for one value cannot mask a fault for the
        // next.
        Area area(row.initial);
        EXPECT_EQ(row.call(value, area), expect.result);
        const Area wanted(expect.area);
        // Comparing hex text shows the exact byte where the areas differ in the failure message,
        // zero bytes and sentinel included.
        EXPECT_EQ(testsupport::toHex(std::string(area.bytes.data(), area.bytes.size())),
                  testsupport::toHex(std::string(wanted.bytes.data(), wanted.bytes.size())));
    };
    for (std::int64_t value : kHuge) check(value, row.huge);
    if (row.negative)
        for (std::int64_t value : kNegative) check(value, *row.negative);
}

// The row name becomes the test's parameter suffix, so a failure names the function and the
// argument.
INSTANTIATE_TEST_SUITE_P(Library, SizeArgument, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
