/*
 * Gives the gateway mail domain from the environment, or a fixed default when unset or empty.
 */
#include "mime/MailSettings.h"

#include <cstdlib>

std::string MailSettings::gatewayMailDomain() {
    const char* value = std::getenv("SECUREMSG_GATEWAY_MAIL_DOMAIN");
    return value == nullptr || *value == '\0' ? std::string("mss.zorvanel.com") : std::string(value);
}
