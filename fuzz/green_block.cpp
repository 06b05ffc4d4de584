// Green block decrypter over fixed test key files: hostile offsets and
// lengths in the clear and in the decrypted header, then the red tree of
// whatever decrypts. A red tree that comes out must flatten again.
//
// An input whose first byte is even is a green block as received. No
// mutation of one gets through the one-time password's AES layer and the
// key streams to the lead and tail, so an input whose first byte is odd
// holds what the reader finds once those layers are off: the one-time
// password offset, the user and master stream offsets (8 bytes each,
// big-endian) and the plain block (lead length, lead, data, tail, tail
// length); the target puts the layers on with the known test keys.

#include "FuzzKeys.h"
#include "FuzzSupport.h"
#include "blocks/TypV2BlockCell.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "message/TypV2CryptoInterface.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

fuzzkeys::KeyFiles keys;

const std::string& keyFolder() {
    static const std::string folder = [] {
        const std::string path = fuzzsupport::scratchFolder();
        keys = fuzzkeys::writeKeyFiles(path);
        return path;
    }();
    return folder;
}

std::uint64_t bigEndian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

std::uint8_t streamByte(const std::string& stream, std::uint64_t offset, std::uint64_t i) {
    return offset < stream.size() && i < stream.size() - offset ? static_cast<std::uint8_t>(stream[offset + i]) : 0;
}

// The green block whose layers come off as the input says (see above).
std::vector<std::uint8_t> layered(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return {};
    const std::uint64_t otp = bigEndian(data), user = bigEndian(data + 8), master = bigEndian(data + 16);
    std::vector<std::uint8_t> plain(data + 24, data + size);
    plain.resize(std::max<std::size_t>(16, (plain.size() + 15) / 16 * 16));  // whole AES blocks behind byte 8
    std::vector<std::uint8_t> t(24 + plain.size());
    for (int i = 0; i < 8; ++i) t[i] = data[i], t[8 + i] = data[8 + i], t[16 + i] = data[16 + i];
    for (std::size_t i = 0; i < plain.size(); ++i) t[24 + i] = plain[i] ^ streamByte(keys.master.stream, master, i);
    for (std::size_t i = 16; i < t.size(); ++i) t[i] ^= streamByte(keys.user.stream, user, i);
    std::string password(32, '\0');
    for (std::size_t i = 0; i < 32; ++i) password[i] = static_cast<char>(streamByte(keys.user.passwords, otp, i));
    const std::uint8_t zero[16] = {0};
    const std::string sealed =
        keyfile::cbc(password, zero, std::string(reinterpret_cast<char*>(t.data() + 8), t.size() - 8), true);
    std::copy(sealed.begin(), sealed.end(), t.begin() + 8);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keyFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    if (inputSize == 0) return 0;
    std::vector<std::uint8_t> block;
    if ((input[0] & 1) != 0)
        block = layered(input + 1, inputSize - 1);
    else
        block.assign(input + 1, input + inputSize);
    const std::uint8_t* data = block.data();
    const std::size_t size = block.size();
    static const std::string hexPassword = fuzzkeys::hexPassword();
    static const std::string keyFile = fuzzsupport::readBytes(keyFolder() + fuzzkeys::kKeyFileName);
    TypV2InstanceCreatorUnix creator;
    TypV2CryptoInterface reader;
    FUZZ_CHECK(reader.InitCreate(&creator, keyFolder().c_str(), keyFolder().c_str()) == 0);
    TypV2BlockCell* red = nullptr;
    if (reader.DeCrypterVertFlat(data, size, fuzzkeys::kKeyFileName, hexPassword.c_str(), &red) == 0) {
        FUZZ_CHECK(red != nullptr);
        BlockTree tree(red);
        std::uint8_t* flat = nullptr;
        std::uint64_t flatLength = 0;
        FUZZ_CHECK(tree->GetFlatData(&flat, &flatLength, nullptr) == 0);
        FUZZ_CHECK(flatLength < size);
        std::free(flat);
    } else {
        FUZZ_CHECK(red == nullptr);
    }
    reader.Kill();
    // Reading a message never changes the key file.
    FUZZ_CHECK(fuzzsupport::readBytes(keyFolder() + fuzzkeys::kKeyFileName) == keyFile);
    return 0;
}
