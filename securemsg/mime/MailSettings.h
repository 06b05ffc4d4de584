#pragma once
// Settings of the MIME mail output, read from the environment with their
// defaults here:
//
//   SECUREMSG_GATEWAY_MAIL_DOMAIN   gateway interop mail domain   mss.zorvanel.com
//
// The service's own mail domains are those of LibrarySettings.

#include <string>

namespace MailSettings {

// The domain put behind "@" for every address of the service's own domains.
std::string gatewayMailDomain();

}  // namespace MailSettings
