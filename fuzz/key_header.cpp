// Key-file header reader, user and master: the input is a whole key file.
// Its header goes through the key report and through the openers of both
// kinds of key file, which then hand out a little key material. When the
// first byte is odd, the input's integrity values are made right first (as
// a key writer would), so that the readers behind those checks get hostile
// headers too. Reading a key file in read mode never changes it.

#include "FuzzKeys.h"
#include "FuzzSupport.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/TypV2MasterKey.h"
#include "keys/TypV2ZorvanelKey.h"
#include "securemsg.h"

#include <cstring>
#include <string>

namespace {

// Puts the integrity values a writer computes into the header at the start
// of bytes, where the sizes it names fit in the file.
void fixIntegrity(std::string& bytes, const std::string& hexPassword) {
    if (bytes.size() < 512) return;
    const std::uint64_t lenC = keyfile::getBig(bytes, 88, 8);
    const std::uint64_t lenP = keyfile::getBig(bytes, 96, 8);
    if (lenC > bytes.size() || lenP > bytes.size()) return;
    const std::uint64_t ivArea = keyfile::ivAreaSize(lenC, lenP);
    if (512 + ivArea + lenC + lenP > bytes.size()) return;
    bytes.replace(160, 20, keyfile::sha1(bytes.substr(512, ivArea + lenC + lenP)));
    const std::uint8_t zero[16] = {0};
    const std::string covered = bytes.substr(512, std::min<std::uint64_t>(ivArea, 16384));
    const std::string plainIvs =
        keyfile::cbc(keyfile::keyFromHex(hexPassword), zero, covered.substr(0, covered.size() / 16 * 16), false);
    const std::string checked = keyfile::checkedHeader(bytes.substr(0, 512)) + plainIvs;
    unsigned char digest[64];
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(checked.data()), checked.size(), digest, 0);
    bytes.replace(180, 20, keyfile::sha1(std::string(reinterpret_cast<char*>(digest), 64)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hexPassword = fuzzkeys::hexPassword();
    const std::string& folder = fuzzsupport::scratchFolder();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1) != 0) fixIntegrity(bytes, hexPassword);
    const std::string userPath = folder + fuzzkeys::kKeyFileName;
    const std::string masterPath = folder + "Master." + fuzzkeys::kYearCode;
    fuzzsupport::writeBytes(userPath, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    fuzzsupport::writeBytes(masterPath, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    // The report: one XML light text inside its 1052 bytes.
    char report[4096];
    std::memset(report, 'Q', sizeof report);
    Zorv2KeyInfos(userPath.c_str(), report, 1);
    FUZZ_CHECK(std::memchr(report, '\0', 1052) != nullptr);

    TypV2InstanceCreatorUnix creator;
    {
        TypV2ZorvanelKey key;
        if (key.InitCreate2(&creator, fuzzkeys::kKeyName, 1, folder.c_str(), hexPassword.c_str(), 0,
                            fuzzkeys::kYearCode) == 0) {
            std::uint8_t* stream = nullptr;
            std::uint64_t offset = 0;
            if (key.GetLineaKey(&stream, 100, &offset) == 0) ZorV2MyFreeClear(stream, 100);
            std::uint8_t password[TypV2ZorvanelKey::kPasswordSize];
            key.GetOTPassword(password, &offset);
        }
        key.Kill();
    }
    {
        TypV2MasterKey master;
        if (master.InitCreate2(&creator, folder.c_str(), nullptr, 0, fuzzkeys::kYearCode) == 0) {
            std::uint8_t* stream = nullptr;
            std::uint64_t offset = 0;
            if (master.GetLineaKey(&stream, 100, &offset) == 0)
                ZorV2MyFreeClear(stream, 100 + TypV2MasterKey::kSpareBytes);
        }
        master.Kill();
    }
    FUZZ_CHECK(fuzzsupport::readBytes(userPath) == bytes);
    FUZZ_CHECK(fuzzsupport::readBytes(masterPath) == bytes);
    return 0;
}
