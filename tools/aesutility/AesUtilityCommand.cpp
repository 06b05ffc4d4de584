#include "AesUtilityCommand.h"

#include "Getopt2.h"
#include "TypV2ErrorCode.h"
#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/TypV2FileRefUnix.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keyfile/InstallationCode.h"
#include "keyfile/TypV2AESInstallKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr char kOptionList[] = "s:d:k:a:b:vc";
constexpr char kBanner[] = "ZorV2AESUtility version: 2.02 - 2020-04-29";
constexpr char kTitle[] = "Outil de surchiffrement de clefs Zorvanel V2\n\n";
constexpr char kUsage[] =
    "usage : ZorV2AESUtility -s sourcefile -d destfile -k aescodeinstall -a [e(encrypt aes)|d(ecrypt aes)] "
    "[-c(+camellia)] [-b blocksize (0=same as source, default=1024)] [-v]\n";

struct Arguments {
    std::string source;
    std::string destination;
    SecretBuffer code;  // the installation code, zero-terminated
    std::string action;
    long long chunkSize = TypV2AESInstallKeys::kDefaultChunkSize;
    int camellia = 0;
    int verbose = 0;
    bool anyWord = false;
};

// "%ld": a value that does not start with a number leaves the size as it was.
void readChunkSize(const char* text, long long& chunkSize) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end != text) chunkSize = value;
}

void keepCode(const char* text, SecretBuffer& code) {
    std::size_t length = std::strlen(text);
    if (code.resize(length + 1)) std::memcpy(code.data(), text, length);
}

// "-k -": the code is the first line of the standard input, so that it
// never stands on a command line, which every local user can read. Read with
// read(2) straight into the secret buffer (no stdio buffer keeps a copy); the
// line end is not part of the code: the LF, and one CR just before it or at
// the end of the input (a line written with CR LF); a CR anywhere else stays
// in the code. An empty line or an input closed before any byte gives an
// empty code, refused as any code of the wrong length.
void readCode(SecretBuffer& code) {
    // Longer than any code: a longer line is refused for its length all the same.
    constexpr std::size_t kMaxLine = 4 * InstallationCode::kCodeLength;
    SecretBuffer line(kMaxLine + 2);
    if (!line.valid()) return;
    std::size_t length = 0;
    bool ended = false;
    while (length <= kMaxLine) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        ended = got <= 0 || c == '\n';
        if (ended) break;
        line.chars()[length++] = c;
    }
    if (ended && length > 0 && line.chars()[length - 1] == '\r') --length;
    if (code.resize(length + 1) && length > 0) std::memcpy(code.data(), line.data(), length);
    line.wipe();
}

void takeCode(const char* value, SecretBuffer& code) {
    if (std::strcmp(value, "-") == 0)
        readCode(code);
    else
        keepCode(value, code);
}

Arguments parse(int argc, char* argv[]) {
    Arguments args;
    getopt2state::reset();
    for (;;) {
        const char* value = nullptr;
        int option = getopt2(argc, argv, kOptionList, &value);
        if (option == -1 && value == nullptr) break;
        args.anyWord = true;
        // clang-format off
        switch (option) {
            case -1: std::printf("\n%s\n", value); break;
            case '?': std::printf("\nWrong choice\n"); break;
            case 's': if (value) args.source = value; break;
            case 'd': if (value) args.destination = value; break;
            case 'k': if (value) takeCode(value, args.code); break;
            case 'a': if (value) args.action = value; break;
            case 'b': if (value) readChunkSize(value, args.chunkSize); break;
            case 'c': args.camellia = 1; break;
            case 'v': args.verbose = 1; break;
            default: break;
        }
        // clang-format on
    }
    return args;
}

// The source is read whole: a FIFO, a device or a folder there is refused
// before anything is read (a FIFO would wait for a writer for ever). A
// missing source is left to the cipher, which reports it.
bool readableSource(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;
    return S_ISREG(info.st_mode);
}

}  // namespace

int runAesUtility(int argc, char* argv[]) {
    LibraryObject<TypV2AESInstallKeys> installer(new (std::nothrow) TypV2AESInstallKeys);
    return runAesUtility(argc, argv, installer.get());
}

int runAesUtility(int argc, char* argv[], TypV2AESInstallKeys* installer) {
    const Arguments args = parse(argc, argv);
    if (!args.anyWord) {
        std::printf("\n%s\n", kBanner);
        std::printf("%s", kTitle);
        std::printf("%s", kUsage);
        return ZorErr::kOk;
    }
    if (args.verbose) {
        std::printf("Input Args:\n");
        std::printf("source = %s\n", args.source.c_str());
        std::printf("destination = %s\n", args.destination.c_str());
    }
    TypV2ErrorCode result = ZorErr::kOk;
    const char* code = args.code.size() > 0 ? args.code.chars() : "";
    if (std::strlen(code) != InstallationCode::kCodeLength) {
        std::printf("key len err\n");
        result = ZorErr::kCodeLength;
    }
    SecretBuffer hexKey;
    const std::size_t digits = InstallationCode::toHexKey(code, hexKey);
    if (args.verbose) {
        std::printf("lenhexkey=%d\n", static_cast<int>(digits));
        if (args.camellia == 1) std::printf("aes + cammelia\n");
        std::printf("shunksize = %ld\n", static_cast<long>(args.chunkSize));
    }
    if (result == ZorErr::kOk) {
        result = ZorErr::kSystem;
        std::unique_ptr<TypV2InstanceCreatorUnix> creator(new (std::nothrow) TypV2InstanceCreatorUnix);
        if (creator && installer) result = installer->InitCreate(creator.get());
        if (creator && installer && result == ZorErr::kOk) {
            const char action = args.action.empty() ? '\0' : args.action[0];
            if ((action == 'e' || action == 'd') && !readableSource(args.source)) {
                result = ZorErr::kOpen;
                std::printf("invalid -s arg (not a regular file)\n");
            } else if ((action == 'e' || action == 'd') && !mayReplacePath(args.destination.c_str())) {
                // The destination is replaced by a new file: what is there and
                // may not be replaced (a folder, a FIFO, a device, another
                // user's entry in a sticky folder) is refused before anything
                // is read.
                result = ZorErr::kOpen;
                std::printf("invalid -d arg (not a regular file)\n");
            } else if (action == 'e') {
                result = installer->Chiffrerfichier2(args.source.c_str(), args.destination.c_str(), hexKey.chars(),
                                                     args.camellia);
            } else if (action == 'd') {
                if (TypV2AESInstallKeys::isValidChunkSize(args.chunkSize)) {
                    result = installer->DeChiffrerfichier3(args.source.c_str(), args.destination.c_str(),
                                                           hexKey.chars(), args.camellia, args.chunkSize);
                } else {
                    result = ZorErr::kBadChunkSize;
                    std::printf("invalid -b arg (0 or a positive multiple of 32)\n");
                }
            } else {
                result = ZorErr::kBadAction;
                std::printf("invalid -a arg\n");
            }
            if (args.verbose) {
                if (result == ZorErr::kOk)
                    std::printf("OK\n");
                else
                    std::printf("ERR: %ul\n", static_cast<unsigned>(result));
            }
        }
    }
    if (args.verbose) std::printf("err = %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return static_cast<int>(result);
}
