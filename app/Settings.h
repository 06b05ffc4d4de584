#pragma once

#include <QString>

// Every setting of keyfetch, read from the environment with its default here
// and nowhere else (the README lists them).
namespace Settings {
// Host of the service directory (KEYFETCH_DIRECTORY_HOST).
QString serviceDirectoryHost();
// Host of the short-code service (KEYFETCH_SHORTCODE_HOST).
QString shortCodeHost();
// The service's web-site host, named in three texts (KEYFETCH_WEBSITE_HOST).
QString webSiteHost();
// CA bundle for HTTPS; empty = the system's store (KEYFETCH_CA_FILE).
QString caFile();
// The three key folders, each ending in "/" (KEYFETCH_KEYDIR_V1,
// KEYFETCH_KEYDIR_V1_SECONDARY, KEYFETCH_KEYDIR_V2).
QString keyFolderV1Primary();
QString keyFolderV1Secondary();
QString keyFolderV2();
// The cipher tool: ModulesExternes/ZorV2AESUtility beside the program
// (KEYFETCH_AESUTILITY overrides, for tests).
QString cipherToolPath();
}  // namespace Settings
