// Green block decrypter over fixed test key files: hostile offsets and
// lengths in the clear and in the decrypted header, then the red tree of
// whatever decrypts. A red tree that comes out must flatten again.

#include "FuzzKeys.h"
#include "FuzzSupport.h"
#include "TypV2InstanceCreator.h"
#include "blocks/TypV2BlockCell.h"
#include "message/TypV2CryptoInterface.h"

#include <cstdlib>
#include <string>

namespace {

const std::string& keyFolder() {
    static const std::string folder = [] {
        const std::string path = fuzzsupport::scratchFolder();
        fuzzkeys::writeKeyFiles(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keyFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
