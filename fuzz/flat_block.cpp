// Flat block loader: hostile flat data, then the tree's exports. Flat data
// ends in a SHA-512 digest that no mutation keeps right, so the input is the
// flat form without it and the target appends the digest (the input as it
// stands is loaded too, for the digest check itself). A loaded top block
// without siblings flattens back to the same length, and its own load
// flattens to the very same bytes; the XML export and the older-version
// export of any loaded tree stay within their buffers. The grey and HTTPS
// block routing readers take the same input.

#include "FuzzSupport.h"
#include "blocks/TypV2BlockCell.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "blocks/TypV1SimpleStruc.h"
#include "message/TypV2CryptoInterface.h"

#include <mbedtls/sha512.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Flat {
    std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    ~Flat() { std::free(data); }
};

BlockTree load(TypV2InstanceCreator& creator, const std::uint8_t* data, std::uint64_t size, TypV2ErrorCode& result) {
    BlockTree block(new TypV2BlockCell);
    FUZZ_CHECK(block->InitCreate(&creator) == 0);
    result = block->LoadFlatData(data, size);
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    TypV2InstanceCreatorUnix creator;
    TypV2ErrorCode result = 0;
    load(creator, input, inputSize, result);

    std::vector<std::uint8_t> flat(input, input + inputSize);
    flat.resize(inputSize + 64);
    mbedtls_sha512_ret(input, inputSize, flat.data() + inputSize, 0);
    const std::uint8_t* data = flat.data();
    const std::size_t size = flat.size();
    BlockTree tree = load(creator, data, size, result);

    // The grey and HTTPS block routing readers over the same bytes (the
    // HTTPS reader checks sign blocks with the fuzz signer's certificate).
    {
        static const std::string folder = fuzzsupport::dataFolder();
        TypV2CryptoInterface reader;
        if (reader.InitCreate(&creator, folder.c_str(), folder.c_str()) == 0) {
            char* routing = nullptr;
            if (reader.ExtractRoutageOnlyFromGrisBlock(data, size, &routing) == 0 && routing != nullptr)
                FUZZ_CHECK(std::strlen(routing) < size);
            std::free(routing);
            routing = nullptr;
            char keyFileName[TypV2CryptoInterface::kKeyFileNameSize + 16];
            char signName[TypV2CryptoInterface::kSignNameSize + 16];
            std::memset(keyFileName, 'Q', sizeof keyFileName);
            std::memset(signName, 'Q', sizeof signName);
            keyFileName[0] = signName[0] = '\0';  // outputs a failed read may leave alone
            char* authXml = nullptr;
            reader.ExtractRoutageOnlyFromHTTPSBlock(data, size, &routing, keyFileName, signName, &authXml);
            FUZZ_CHECK(std::memchr(keyFileName, '\0', TypV2CryptoInterface::kKeyFileNameSize) != nullptr);
            FUZZ_CHECK(std::memchr(signName, '\0', TypV2CryptoInterface::kSignNameSize) != nullptr);
            std::free(routing);
            std::free(authXml);
            reader.Kill();
        }
    }
    if (result != 0) return 0;

    // The loaded chain accounts for every byte before the trailer. Only a top
    // block without siblings has a flat form of its own.
    FUZZ_CHECK(tree->GetFlatDataLen() + TypV2BlockCell::kDigestSize == size);
    Flat first;
    if (tree->GetNextBlock() != nullptr) {
        FUZZ_CHECK(tree->GetFlatData(&first.data, &first.length, nullptr) != 0);
    } else {
        FUZZ_CHECK(tree->GetFlatData(&first.data, &first.length, nullptr) == 0);
        FUZZ_CHECK(first.length == size);
        TypV2ErrorCode again = 0;
        BlockTree reloaded = load(creator, first.data, first.length, again);
        FUZZ_CHECK(again == 0);
        Flat second;
        FUZZ_CHECK(reloaded->GetFlatData(&second.data, &second.length, nullptr) == 0);
        FUZZ_CHECK(second.length == first.length && std::memcmp(first.data, second.data, first.length) == 0);
    }

    // XML export, both forms: the text must end inside the buffer, or the
    // export must say there was no room.
    for (std::int64_t flags : {std::int64_t{0}, TypV2BlockCell::kExportWithData}) {
        const std::int64_t capacity = static_cast<std::int64_t>(4 * size + 4096);
        std::vector<char> text(static_cast<std::size_t>(capacity) + 16, '\x7f');
        std::int64_t position = 0;
        if (tree->ExportBlockAsXML(text.data(), &position, capacity, flags) == 0)
            FUZZ_CHECK(position >= 0 && position < capacity && text[static_cast<std::size_t>(position)] == '\0');
        for (std::size_t i = static_cast<std::size_t>(capacity); i < text.size(); ++i) FUZZ_CHECK(text[i] == '\x7f');
    }

    // Older-version export: whatever it keeps adds up to no more than the tree.
    TypV1SimpleStruc structure;
    if (structure.initCreate() == 0) {
        if (tree->ExportBlockAsV1Struct(&structure) == 0) {
            FUZZ_CHECK(structure.textCount >= 0 && structure.textCount <= TypV1SimpleStruc::kMaxItems);
            FUZZ_CHECK(structure.attachmentCount >= 0 && structure.attachmentCount <= TypV1SimpleStruc::kMaxItems);
            std::uint64_t total = 0;
            for (int i = 0; i < structure.textCount; ++i) total += structure.textLengths[i];
            for (int i = 0; i < structure.attachmentCount; ++i) total += structure.attachmentLengths[i];
            FUZZ_CHECK(total <= size);
        }
        structure.kill();
    }
    return 0;
}
