/*
 * Builds user and master key files for tests byte by byte with mbedTLS. writeUserKey makes
 * deterministic plain stream, passwords and IVs with pattern. It encrypts the IV area under a zero
 * IV and each 4096-byte block of the two areas under its own IV, then builds the big-endian
 * header, fills in two SHA-1 digests and writes the file. The returned UserKey keeps the plain
 * parts so they can be compared with what the library hands out. writeMasterKey writes the header,
 * 4096 filler bytes and the plain stream, and readAll returns a file's bytes, for example to
 * inspect header updates.
 */
#pragma once
// Writes user key files and master key files for tests, straight from their
// byte layout (independently of the library's own structures), and keeps
// the plain key stream and one-time passwords so that tests can compare
// what the library hands out.
//
// Header (512 bytes, big-endian): 0 KeyVersion, 4 Year, 8 lenID, 12 ID[32],
// 44 lenName, 48 Name[40], 88 lenOTPChiffrement, 96 lenOTPassword,
// 104 serial, 112 offsetOTPChiffrement, 120 offsetOTPassword,
// 128 MIDOTPChiffrement, 136 MIDOTPassword, 144 nummessage, 152 kochiffres,
// 160 sha1[20], 180 sha1sha4ivgroup[20], 200 serveurkey, 201-511 reserved.

#include <mbedtls/aes.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace keyfile {

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kMiB = 1048576;

struct Header {
    std::int32_t keyVersion = 2;
    std::int32_t year = 2024;
    std::string id = "ID-0001";
    std::string name = "Test Key";
    std::int32_t lenID = -1;    // when not -1, written in place of the ID's length
    std::int32_t lenName = -1;  // the same for the name
    std::uint64_t serial = 77;
    std::uint64_t offsetOTPChiffrement = 0;
    std::uint64_t offsetOTPassword = 0;
    std::uint64_t midOTPChiffrement = 0;
    std::uint64_t midOTPassword = 0;
    std::uint64_t nummessage = 0;
    std::uint64_t kochiffres = 0;
    std::uint8_t serveurkey = 9;
    std::uint8_t reservedFill = 0xA5;  // bytes 201-511, never interpreted
};

inline void putBig(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    // Writes the most significant byte first; for example, 0x0102 with width 4 becomes 00 00 01
    // 02.
    for (std::size_t i = 0; i < width; ++i) bytes[at + width - 1 - i] = static_cast<char>(value >> (8 * i));
}

inline std::uint64_t getBig(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // Reverses putBig, reading width bytes from the most significant down.
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Deterministic filler bytes (not a secret: test data only).
inline std::string pattern(std::size_t count, std::uint32_t seed) {
    std::string out(count, '\0');
    // Each step is a 32-bit xorshift with shifts 13, 17 and 5, and the top byte of the state
    // becomes the output. Because of the added constant, seed 0 still starts from a non-zero
    // state.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline std::string keyFromHex(const std::string& hex) {
    std::string key(32, '\0');
    // A digit pair is taken only while both digits exist, so for "0a1" key[0] becomes 0x0a and the
    // remaining bytes stay zero. A non-hex pair makes std::stoi throw.
    for (std::size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i)
        key[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

inline std::string cbc(const std::string& key, const std::uint8_t iv[16], const std::string& plain, bool encrypt) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (encrypt)
        mbedtls_aes_setkey_enc(&aes, k, 256);
    else
        mbedtls_aes_setkey_dec(&aes, k, 256);
    unsigned char chain[16];
    // The IV is copied because mbedtls_aes_crypt_cbc overwrites its IV argument; the caller's iv
    // stays unchanged. plain's size must be a multiple of 16.
    std::copy(iv, iv + 16, chain);
    std::string out(plain.size(), '\0');
    mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, plain.size(), chain,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          reinterpret_cast<unsigned char*>(out.data()));
    mbedtls_aes_free(&aes);
    return out;
}

inline std::string sha1(const std::string& bytes) {
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), 20);
}

// Example: lenC 8192 and lenP 4096 give 12288 / 1048576 = 0, so the area is 4096 bytes, or 256
// IVs, for 3 blocks.
inline std::uint64_t ivAreaSize(std::uint64_t lenC, std::uint64_t lenP) { return kBlock * ((lenC + lenP) / kMiB + 1); }

// The header without its digests; integers big-endian.
inline std::string headerBytes(const Header& h, std::uint64_t lenC, std::uint64_t lenP) {
    std::string b(512, '\0');
    putBig(b, 0, static_cast<std::uint32_t>(h.keyVersion), 4);
    putBig(b, 4, static_cast<std::uint32_t>(h.year), 4);
    // A lenID other than -1 is written as given, even when it disagrees with the ID's bytes.
    putBig(b, 8, static_cast<std::uint32_t>(h.lenID != -1 ? h.lenID : static_cast<std::int32_t>(h.id.size())), 4);
    // The ID is cut to 32 bytes and the name to 40; the rest of each field stays zero.
    b.replace(12, std::min<std::size_t>(h.id.size(), 32), h.id.substr(0, 32));
    putBig(b, 44, static_cast<std::uint32_t>(h.lenName != -1 ? h.lenName : static_cast<std::int32_t>(h.name.size())),
           4);
    b.replace(48, std::min<std::size_t>(h.name.size(), 40), h.name.substr(0, 40));
    putBig(b, 88, lenC, 8);
    putBig(b, 96, lenP, 8);
    putBig(b, 104, h.serial, 8);
    putBig(b, 112, h.offsetOTPChiffrement, 8);
    putBig(b, 120, h.offsetOTPassword, 8);
    putBig(b, 128, h.midOTPChiffrement, 8);
    putBig(b, 136, h.midOTPassword, 8);
    putBig(b, 144, h.nummessage, 8);
    putBig(b, 152, h.kochiffres, 8);
    b[200] = static_cast<char>(h.serveurkey);
    // Bytes 160 to 199 stay zero here; writeUserKey fills in the two digests afterwards.
    std::fill(b.begin() + 201, b.end(), static_cast<char>(h.reservedFill));
    return b;
}

// Header bytes 0-111 as the integrity value covers them: integers little-endian.
inline std::string checkedHeader(const std::string& big) {
    std::string little = big.substr(0, 112);
    auto flip = [&](std::size_t at, std::size_t width) {
        std::reverse(little.begin() + at, little.begin() + at + width);
    };
    // Only the seven integer fields are reversed to little-endian; ID and Name bytes keep their
    // order, as checkedHeaderBytes lays them out.
    flip(0, 4), flip(4, 4), flip(8, 4), flip(44, 4), flip(88, 8), flip(96, 8), flip(104, 8);
    return little;
}

struct UserKey {
    std::string path;
    std::string bytes;      // the whole file as written
    std::string stream;     // plain OTPChiffrement area
    std::string passwords;  // plain OTPassword area
    std::string ivs;        // plain IV area
    std::uint64_t ivArea = 0;
};

inline UserKey writeUserKey(const std::string& path, const std::string& hexPassword, std::uint64_t lenC,
                            std::uint64_t lenP, const Header& h = {}, std::uint32_t seed = 1) {
    UserKey k;
    k.path = path;
    k.ivArea = ivAreaSize(lenC, lenP);
    k.stream = pattern(lenC, seed * 3 + 1);
    k.passwords = pattern(lenP, seed * 3 + 2);
    k.ivs = pattern(k.ivArea, seed * 3 + 3);
    const std::string key = keyFromHex(hexPassword);
    const std::uint8_t zero[16] = {0};
    const std::string ivEnc = cbc(key, zero, k.ivs, true);
    auto encryptArea = [&](const std::string& plain, std::uint64_t firstIv) {
        std::string out;
        for (std::uint64_t s = 0; s < plain.size(); s += kBlock) {
            // The IV number is firstIv plus the block number inside the area.
            const auto* iv = reinterpret_cast<const std::uint8_t*>(k.ivs.data() + 16 * (firstIv + s / kBlock));
            out += cbc(key, iv, plain.substr(s, kBlock), true);
        }
        return out;
    };
    const std::string streamEnc = encryptArea(k.stream, 0);
    // Password blocks take their IVs after all lenC / 4096 stream IVs.
    const std::string passwordsEnc = encryptArea(k.passwords, lenC / kBlock);

    std::string header = headerBytes(h, lenC, lenP);
    // The digest at 160 covers the encrypted IV area, stream and passwords, but not the header.
    header.replace(160, 20, sha1(ivEnc + streamEnc + passwordsEnc));
    unsigned char digest[64];
    // Both digests lie outside bytes 0 to 111, so they can be filled in any order. The last
    // argument 0 selects SHA-512.
    const std::string covered = checkedHeader(header) + k.ivs.substr(0, std::min<std::uint64_t>(k.ivArea, 16384));
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), digest, 0);
    header.replace(180, 20, sha1(std::string(reinterpret_cast<char*>(digest), 64)));

    k.bytes = header + ivEnc + streamEnc + passwordsEnc;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(k.bytes.data(), static_cast<std::streamsize>(k.bytes.size()));
    return k;
}

struct MasterKey {
    std::string path;
    std::string bytes;
    std::string stream;
};

inline MasterKey writeMasterKey(const std::string& path, std::uint64_t lenC, const Header& h = {},
                                std::uint32_t seed = 7) {
    MasterKey m;
    m.path = path;
    m.stream = pattern(lenC, seed);
    // The 4096 filler bytes put the stream at 512 + 4096 = 4608 in the file.
    m.bytes = headerBytes(h, lenC, 0) + pattern(4096, seed + 100) + m.stream;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(m.bytes.data(), static_cast<std::streamsize>(m.bytes.size()));
    return m;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace keyfile
