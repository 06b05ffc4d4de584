#pragma once
// The fixed test key files of the green block target and of its seed
// generator: a user key file "fuzz.224" and the master key file
// "Master.224", written from their byte layout with deterministic contents.

#include "FuzzSupport.h"
#include "keys/tests/KeyFileWriter.h"
#include "securemsg.h"

#include <string>

namespace fuzzkeys {

inline constexpr const char* kKeyName = "fuzz";
inline constexpr const char* kYearCode = "224";
inline constexpr const char* kKeyFileName = "fuzz.224";
inline constexpr const char* kPassPhrase = "fuzz pass";

inline std::string hexPassword() {
    char out[65] = {0};
    BuildHexPassword(kPassPhrase, out);
    return out;
}

struct KeyFiles {
    keyfile::UserKey user;
    keyfile::MasterKey master;
};

// Writes both key files into folder (ending in "/"); their plain contents
// come back.
inline KeyFiles writeKeyFiles(const std::string& folder) {
    return {keyfile::writeUserKey(folder + kKeyFileName, hexPassword(), 65536, 8192),
            keyfile::writeMasterKey(folder + "Master." + kYearCode, 65536)};
}

}  // namespace fuzzkeys
