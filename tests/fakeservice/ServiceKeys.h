#pragma once

// Keys as the key service hands them out, over-encrypted with the real cipher
// tool (ZorV2AESUtility "-a e") under an installation code: an AES + Camellia
// layer, and for ENCTYPE 1 an AES-only layer beneath it, so that keyfetch's
// decryption runs undo them in its order.
//
//   ServiceKeys keys(toolPath, code);
//   std::string files = keys.publish(service, {{"K1", 1, "alpha.126", 0, v1Bytes, 64}});
//   service.setAnswers(FakeKeyService::kProvisionPath,
//                      {FakeAnswer::text(ServiceKeys::provisionAnswer(files, 1))});
//   ... after the installation: file == ServiceKeys::installedBytes(v1Bytes)

#include "FakeKeyService.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ServiceKey {
    ServiceKey() = default;
    ServiceKey(std::string keyid, int type, std::string filename, int enctype, std::string plain,
               std::size_t fragmentSize = 65536)
        : keyid(std::move(keyid)),
          type(type),
          filename(std::move(filename)),
          enctype(enctype),
          plain(std::move(plain)),
          fragmentSize(fragmentSize) {}

    std::string keyid;
    int type = 1;                      // TYPE
    std::string filename;              // FILENAME
    int enctype = 0;                   // ENCTYPE; 1 adds the inner layer
    std::string plain;                 // the key file's bytes
    std::size_t fragmentSize = 65536;  // bytes of the over-encrypted file per fragment
    std::string sealed;                // when not empty: sent as is instead of payload(plain)
};

class ServiceKeys {
public:
    ServiceKeys(std::string toolPath, std::string installCode);

    // The over-encrypted file of one key. Throws std::runtime_error when the
    // tool fails.
    std::string payload(const ServiceKey &key) const;
    // Scripts the fragment answers of every key on `service` (matched by keyid
    // and fragnum) and returns the <FILES> element that describes them.
    std::string publish(FakeKeyService &service, const std::vector<ServiceKey> &keys) const;

    // A provision answer with ERR 0, ACKDEMATOTP, NBKEYS, SLEEPBETWEENFRAG and,
    // when not empty, the Base64 of `urlPostInstall`.
    static std::string provisionAnswer(const std::string &files, std::size_t nbkeys,
                                       const std::string &urlPostInstall = {},
                                       const std::string &sleepBetweenFrag = "0");
    static std::string fragmentAnswer(const std::string &bytes);
    // What decryption leaves: the plain bytes filled with blanks up to a
    // multiple of 32 bytes.
    static std::string installedBytes(const std::string &plain);
    // One over-encryption layer (AES, with Camellia on top when asked).
    std::string encrypt(const std::string &plain, bool camellia) const;
    // Runs the tool with `args`, standard output discarded; returns its exit
    // status (-1 if it cannot start, ends by a signal or runs over a minute).
    int runTool(const std::vector<std::string> &args) const;

private:
    std::string ftool;
    std::string fcode;
};
