#include "Settings.h"

#include <QCoreApplication>
#include <QDir>

// Every setting comes from the environment; an unset or empty variable gives
// the default written here. Nothing is read from a configuration file.
//
//   KEYFETCH_DIRECTORY_HOST       service-directory host    annuaire.zorvanel.com
//   KEYFETCH_SHORTCODE_HOST       short-code service host   sms.zorvanel.com
//   KEYFETCH_WEBSITE_HOST         the service's web site    www.zorvanel.com
//   KEYFETCH_CA_FILE              CA bundle for HTTPS       (system store)
//   KEYFETCH_KEYDIR_V1            primary V1 key folder     /Applications/Zorvanel Service/Clefs/
//   KEYFETCH_KEYDIR_V1_SECONDARY  secondary V1 key folder   /Library/Preferences/Zorvanel/Clefs/
//   KEYFETCH_KEYDIR_V2            V2 key folder             $HOME/Documents/ZORVANEL2/Clefs2/
//   KEYFETCH_AESUTILITY           cipher tool               <program folder>/ModulesExternes/ZorV2AESUtility

namespace {

QString fromEnv(const char *name, const QString &fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QString asFolder(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

}  // namespace

namespace Settings {

QString serviceDirectoryHost() { return fromEnv("KEYFETCH_DIRECTORY_HOST", QStringLiteral("annuaire.zorvanel.com")); }

QString shortCodeHost() { return fromEnv("KEYFETCH_SHORTCODE_HOST", QStringLiteral("sms.zorvanel.com")); }

QString webSiteHost() { return fromEnv("KEYFETCH_WEBSITE_HOST", QStringLiteral("www.zorvanel.com")); }

QString caFile() { return qEnvironmentVariable("KEYFETCH_CA_FILE"); }

QString keyFolderV1Primary() {
    return asFolder(fromEnv("KEYFETCH_KEYDIR_V1", QStringLiteral("/Applications/Zorvanel Service/Clefs/")));
}

QString keyFolderV1Secondary() {
    return asFolder(fromEnv("KEYFETCH_KEYDIR_V1_SECONDARY", QStringLiteral("/Library/Preferences/Zorvanel/Clefs/")));
}

QString keyFolderV2() {
    return asFolder(
        fromEnv("KEYFETCH_KEYDIR_V2", qEnvironmentVariable("HOME") + QStringLiteral("/Documents/ZORVANEL2/Clefs2/")));
}

QString cipherToolPath() {
    const QString overridden = qEnvironmentVariable("KEYFETCH_AESUTILITY");
    if (!overridden.isEmpty()) return overridden;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ModulesExternes/ZorV2AESUtility");
}

}  // namespace Settings
