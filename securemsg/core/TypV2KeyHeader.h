#pragma once
// The 512-byte header that begins a user key file and the master key file.
// Stored big-endian; held in host order once read.

#include <cstdint>

#pragma pack(push, 1)
struct TypV2KeyHeader {
    std::int32_t KeyVersion;
    std::int32_t Year;
    std::int32_t lenID;
    std::uint8_t ID[32];
    std::int32_t lenName;
    std::uint8_t Name[40];
    std::uint64_t lenOTPChiffrement;
    std::uint64_t lenOTPassword;
    std::uint64_t serial;
    std::uint64_t offsetOTPChiffrement;
    std::uint64_t offsetOTPassword;
    std::uint64_t MIDOTPChiffrement;
    std::uint64_t MIDOTPassword;
    std::uint64_t nummessage;
    std::uint64_t kochiffres;
    std::uint8_t sha1[20];
    std::uint8_t sha1sha4ivgroup[20];
    std::uint8_t serveurkey;
    std::uint8_t reserved[311];
};
#pragma pack(pop)

static_assert(sizeof(TypV2KeyHeader) == 512, "the key header is 512 bytes on disk");
