/*
 * Declares the toolbox as a class without data. Its methods, all but the four at the end, are
 * virtual, so a subclass can replace one behaviour, such as the byte order through
 * ShouldSwapBytes, while callers keep the base type. Texts go in and out through buffers that the
 * caller sizes; each method's bounds and results are set out where it is defined.
 */
#pragma once
// The library's stateless toolbox: byte order, hexadecimal text, dates, list
// splitting, substring searches, mail address parts, XML light values, the
// hex password, bounded appending and hex dumps.

#include "TypV2ErrorCode.h"
#include "core/TypV2KeyHeader.h"

#include <cstdint>

// Copying is deleted, so instances are passed by pointer, and the virtual destructor lets one made
// as a subclass be deleted through this type.
class TypV2Utils {
public:
    TypV2Utils() = default;
    virtual ~TypV2Utils() = default;
    TypV2Utils(const TypV2Utils&) = delete;
    TypV2Utils& operator=(const TypV2Utils&) = delete;

    virtual TypV2ErrorCode InitCreate();
    virtual TypV2ErrorCode Kill();
    virtual void SwapHeader(TypV2KeyHeader* header);
    virtual int ShouldSwapBytes();
    virtual void swapzorlong(std::int32_t* value);
    virtual void swapshort(std::int16_t* value);
    virtual void swapUnsignedzorlong(std::uint32_t* value);
    virtual void swapUnsignedzorlong64(std::uint64_t* value);
    virtual void swapzorlong64(std::int64_t* value);
    virtual void zorulong64tochars(std::uint64_t value, std::uint8_t* out);
    virtual TypV2ErrorCode ExtractFileSuffix(const char* name, char* out);
    virtual TypV2ErrorCode FreeElementsListContent(char** array, std::int64_t count);
    virtual void chartohex(std::uint8_t byte, char* out);
    virtual int hextodec(char c);
    virtual void Hexadecimalise(const std::uint8_t* bytes, std::int64_t count, char* out);
    virtual void DeHexadecimalise(const char* hex, std::uint8_t* out, std::int64_t* count);
    virtual void ConvertEmlDateToV2Date(char* date, char* out);
    virtual std::int64_t possubstring(const char* text, const char* pattern);
    virtual std::int64_t possubstringsimplenocase(const char* text, std::int64_t length, std::int64_t start,
                                                  const char* pattern);
    virtual TypV2ErrorCode ExtractSmallValueFromXMLLight(const char* xml, const char* tag, std::int64_t occurrence,
                                                         char* out, std::int64_t start, std::int64_t maximum);
    virtual TypV2ErrorCode ExtractFirstPJFromMime(const char* text, std::int64_t length, std::uint8_t** buffer,
                                                  std::int64_t* bufferLength);
    virtual TypV2ErrorCode extractprefixemail(const char* address, char* out);
    virtual TypV2ErrorCode extractdomainemail(const char* address, char* out);
    virtual int endwith(const char* text, const char* suffix);
    virtual int isnumericsstring(const char* text);
    virtual int isZorvanelDomain(const char* domain);
    virtual TypV2ErrorCode BuildHexPassword(const char* passPhrase, char* out);
    virtual TypV2ErrorCode Concatenate(char* buffer, const char* text, std::int64_t length, std::int64_t* position,
                                       std::int64_t capacity);
    virtual void Convert0Ato0D(char* buffer, std::int64_t length);
    virtual void GetSQLDateTime(char* out);
    virtual void GetKeyFilenameExtensionV2(char* out);
    virtual void GetKeyFilenameExtensionV1(char* out);
    virtual int GetCurrentYear();

    // Splits text at separator into newly allocated texts; count holds the
    // array's capacity on entry and the number stored on return.
    TypV2ErrorCode GetElementsFromList(const char* text, char separator, char** array, std::int64_t* count);
    // hexdump is hexdump2 at level 0; indent prints seven spaces per level, and all three write to
    // standard output and the library log.
    void hexdump(const std::uint8_t* bytes, std::int64_t count);
    void hexdump2(const std::uint8_t* bytes, std::int64_t count, int level);
    void indent(int level);
};
