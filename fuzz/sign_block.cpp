// Sign-block opener: hostile sign blocks (XML light with a sign name and a
// Base64 signature) against the fuzz signer's certificate, through the plain
// function and the integrity check. The report always ends inside its
// buffer, and a block that opens carries what the report says.

#include "FuzzSupport.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "securemsg.h"
#include "signature/TypZorV2SignatureVerify.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzsupport::dataFolder();
    const std::string block(reinterpret_cast<const char*>(data), size);

    static char report[4200 + 64];
    std::memset(report, 'Q', sizeof report);
    const std::int64_t result = Zor2ExtractFromSignature(block.c_str(), folder.c_str(), report, 0);
    FUZZ_CHECK(std::memchr(report, '\0', 4200) != nullptr);
    if (result == 0)
        FUZZ_CHECK(std::strncmp(report, "<ERR>0</ERR><N>", 15) == 0);
    else
        FUZZ_CHECK(report[0] == '\0' ||
                   (std::strncmp(report, "<ERR>", 5) == 0 && std::strncmp(report, "<ERR>0<", 7) != 0));

    TypV2InstanceCreatorUnix creator;
    TypZorV2SignatureVerify verify;
    if (verify.InitCreate(&creator, folder.c_str()) == 0) {
        char name[TypZorV2SignatureVerify::kMaxSignName + 1 + 16];
        std::memset(name, 'Q', sizeof name);
        verify.VerifySignAndIntegrityDataFromXMLSignBlock(block.c_str(), data, size, name);
        FUZZ_CHECK(std::memchr(name, '\0', TypZorV2SignatureVerify::kMaxSignName + 1) != nullptr);
        // A sign name never leads out of the key folder.
        FUZZ_CHECK(std::strchr(name, '/') == nullptr ||
                   verify.VerifyXMLSignBlockAuthentificationOnly(block.c_str(), name) != 0);
    }
    verify.Kill();
    return 0;
}
