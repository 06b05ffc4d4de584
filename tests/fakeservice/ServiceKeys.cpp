/*
 * Builds the key service's answers for tests from real sealed key files. encrypt writes the input
 * into a fresh temporary folder, seals it by running the external cipher tool through runTool and
 * reads the sealed bytes back. payload stacks one or two encrypt calls. publish cuts each sealed
 * file into fragments, scripts them on a FakeKeyService and returns the <FILES> element; that text
 * is the files argument of provisionAnswer.
 */
#include "ServiceKeys.h"

#include "TestSupport.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace {

// Percent-encodes every byte except letters, digits and - . _ ~ with upper-case hex, so a keyid
// placed in a match string decodes to the same value the client sends. For example, "K 1" becomes
// "K%201".
std::string formEncode(const std::string &text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes above 127 non-negative, both for isalnum and for the
    // shifts below; byte 0xFF gives "%FF".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

ServiceKeys::ServiceKeys(std::string toolPath, std::string installCode)
    : ftool(std::move(toolPath)), fcode(std::move(installCode)) {}

// The tool path goes in front as argv[0]. A std::system_error from runProgram, thrown when the
// tool cannot be started, becomes -1.
int ServiceKeys::runTool(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), ftool);
    try {
        const testsupport::ProgramRun run =
            testsupport::runProgram(argv, testsupport::deadline(), testsupport::Output::Discard);
        return run.exitStatus;
    } catch (const std::system_error &) {
        return -1;
    }
}

std::string ServiceKeys::encrypt(const std::string &plain, bool camellia) const {
    // Each call gets its own temporary folder, which is removed after the sealed file is read, so
    // calls share no files.
    const testsupport::TempFolder folder("servicekeys");
    const std::string in = folder.file("plain"), out = folder.file("sealed");
    testsupport::writeFile(in, plain);
    std::vector<std::string> args = {"-s", in, "-d", out, "-a", "e", "-k", fcode};
    if (camellia) args.push_back("-c");
    const int status = runTool(args);
    // Any non-zero status, including -1, throws, so the caller never receives a missing or partial
    // sealed file.
    if (status != 0) throw std::runtime_error("service keys: the cipher tool failed with " + std::to_string(status));
    return testsupport::readFile(out);
}

// For ENCTYPE 1 the key is sealed twice: an AES-only layer first, then the outer layer with
// Camellia, so decryption removes the outer layer first. Any other enctype gets only the outer
// layer.
std::string ServiceKeys::payload(const ServiceKey &key) const {
    const std::string inner = key.enctype == 1 ? encrypt(key.plain, false) : key.plain;
    return encrypt(inner, true);
}

std::string ServiceKeys::publish(FakeKeyService &service, const std::vector<ServiceKey> &keys) const {
    std::string files = "<FILES>";
    for (const auto &key : keys) {
        // A preset sealed string is sent unchanged; otherwise payload runs the tool.
        const std::string sealed = key.sealed.empty() ? payload(key) : key.sealed;
        // A fragmentSize of 0 means one fragment holding the whole file. For example, 150 sealed
        // bytes with size 64 give fragments of 64, 64 and 22 bytes and FRAGQTE 3. An empty sealed
        // string scripts nothing and reports FRAGQTE 0.
        const std::size_t size = key.fragmentSize ? key.fragmentSize : sealed.size();
        std::size_t count = 0;
        for (std::size_t at = 0; at < sealed.size(); at += size) {
            ++count;
            // Fragment numbers count from 1, and each fragment is its own match entry, so it
            // answers only requests that carry this keyid and that fragnum.
            service.setAnswers(FakeKeyService::kFragmentPath,
                               {FakeAnswer::text(fragmentAnswer(sealed.substr(at, size)))},
                               "keyid=" + formEncode(key.keyid) + "&fragnum=" + std::to_string(count));
        }
        files += "<FILE><KEYID>" + key.keyid + "</KEYID><TYPE>" + std::to_string(key.type) + "</TYPE><FILENAME>" +
                 key.filename + "</FILENAME><FRAGQTE>" + std::to_string(count) + "</FRAGQTE><ENCTYPE>" +
                 std::to_string(key.enctype) + "</ENCTYPE></FILE>";
    }
    return files + "</FILES>";
}

std::string ServiceKeys::provisionAnswer(const std::string &files, std::size_t nbkeys,
                                         const std::string &urlPostInstall, const std::string &sleepBetweenFrag) {
    std::string answer = "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><NBKEYS>" + std::to_string(nbkeys) +
                         "</NBKEYS><SLEEPBETWEENFRAG>" + sleepBetweenFrag + "</SLEEPBETWEENFRAG>";
    // URLPOSTINSTALL is added only when a URL is given, Base64-encoded. The <FILES> element always
    // comes last.
    if (!urlPostInstall.empty())
        answer += "<URLPOSTINSTALL>" + FakeKeyService::base64(urlPostInstall) + "</URLPOSTINSTALL>";
    return answer + files;
}

std::string ServiceKeys::fragmentAnswer(const std::string &bytes) {
    return "<ERR>0</ERR><PAYLOAD>" + FakeKeyService::base64(bytes) + "</PAYLOAD>";
}

// Pads with blanks to the next multiple of 32 bytes. The outer "% 32" makes lengths that are
// already multiples get none: 40 bytes get 24 blanks (64 in all), 64 bytes stay 64, and an empty
// string stays empty.
std::string ServiceKeys::installedBytes(const std::string &plain) {
    std::string out = plain;
    out.append((32 - plain.size() % 32) % 32, ' ');
    return out;
}
