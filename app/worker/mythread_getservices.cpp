#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "Settings.h"
#include "URLConnection.h"
#include "worker/mythread.h"

// Service directory: learns the provision address and the key servers.
// True only when both were found in this call; key servers found are kept
// (appended behind earlier ones) even when it returns false.
bool mythread::getservices() {
    const QString answer = fconnection.SendSync(QStringLiteral("GET"),
                                                QStringLiteral("https://") + Settings::serviceDirectoryHost() +
                                                    QStringLiteral("/sorvantisgetservice/getsorvantis2service.php"),
                                                60);
    if (answer.isEmpty()) return false;

    bool foundMad = false;
    bool foundKeyServer = false;

    QString madservice;
    if (ExtractXMLBlock(answer, QStringLiteral("madservice"), 1, madservice)) {
        foundMad = ExtractXMLBlock(madservice, QStringLiteral("url"), 1, furlmadservice);
    }

    QString dematserveurs;
    QString count;
    if (ExtractXMLBlock(answer, QStringLiteral("dematserveurs"), 1, dematserveurs) &&
        ExtractXMLBlock(dematserveurs, QStringLiteral("nbkeyserveurs"), 1, count)) {
        const qint64 servers = answerNumber(count);
        for (qint64 i = 1; i <= servers; ++i) {
            QString keyserveur;
            // Elements are found in order, so once the i-th is missing no later
            // one exists: stop rather than count up to a huge announced number.
            if (!ExtractXMLBlock(dematserveurs, QStringLiteral("keyserveur"), i, keyserveur)) break;
            QString url;
            if (ExtractXMLBlock(keyserveur, QStringLiteral("url"), 1, url)) {
                furl.append(url);
                foundKeyServer = true;
            }
        }
    }
    return foundMad && foundKeyServer;
}
