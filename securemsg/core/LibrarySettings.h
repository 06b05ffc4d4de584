#pragma once
// Settings of the secure-message library, read from the environment with
// their defaults here and nowhere else.

#include <string>
#include <vector>

namespace LibrarySettings {

// The service's own mail domains, in three parts.
struct ServiceDomainList {
    std::vector<std::string> contained;  // a domain containing one of these (up to four)
    std::string leading;                 // a domain beginning with this
    std::string prefix;                  // a domain beginning with this ...
    std::vector<std::string> suffixes;   // ... and ending with one of these (up to two)
};

// SECUREMSG_MAIL_DOMAINS (comma-separated), SECUREMSG_MAIL_DOMAIN_LEADING,
// SECUREMSG_MAIL_DOMAIN_PREFIX, SECUREMSG_MAIL_DOMAIN_SUFFIXES
// (comma-separated); all empty by default. Names are compared in lower case.
ServiceDomainList serviceDomainList();

// The domain the MIME mail output puts behind "@" for every address of the
// service's own domains (SECUREMSG_GATEWAY_MAIL_DOMAIN; default mss.zorvanel.com).
std::string gatewayMailDomain();

}  // namespace LibrarySettings
