/*
 * Reads the library's settings from environment variables. Domain settings are lowered, and comma
 * lists are split with empty items dropped and only the first few kept. The gateway domain is
 * taken as it is, with a default used when the variable is unset or empty.
 */
#include "core/LibrarySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : lowered(value);
}

std::vector<std::string> listFromEnv(const char* name, std::size_t most) {
    std::vector<std::string> items;
    std::string text = fromEnv(name);
    std::size_t start = 0;
    // Using <= lets an empty last item be examined and dropped; "a,,b" gives a and b, and most
    // counts only the kept items.
    while (start <= text.size() && items.size() < most) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

}  // namespace

LibrarySettings::ServiceDomainList LibrarySettings::serviceDomainList() {
    ServiceDomainList list;
    list.contained = listFromEnv("SECUREMSG_MAIL_DOMAINS", 4);
    list.leading = fromEnv("SECUREMSG_MAIL_DOMAIN_LEADING");
    list.prefix = fromEnv("SECUREMSG_MAIL_DOMAIN_PREFIX");
    list.suffixes = listFromEnv("SECUREMSG_MAIL_DOMAIN_SUFFIXES", 2);
    return list;
}

std::string LibrarySettings::gatewayMailDomain() {
    const char* value = std::getenv("SECUREMSG_GATEWAY_MAIL_DOMAIN");
    // Unlike the domain lists, this value is not lowered.
    return value == nullptr || *value == '\0' ? std::string("mss.zorvanel.com") : std::string(value);
}
