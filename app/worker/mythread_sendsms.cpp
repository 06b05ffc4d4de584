#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "Settings.h"
#include "URLConnection.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

// SMS request: asks the short-code service to send the installation code by
// SMS (send 1) or only to get ready for it (send 0). The service's text goes
// to the log whatever its code.
void mythread::sendsms() {
    ferrorhuman.clear();
    const QString url = URLConnection::withQuery(
        QStringLiteral("https://") + Settings::shortCodeHost() + QStringLiteral("/sendShortCode.php"),
        {{QStringLiteral("mediaid"), fmediaid}, {QStringLiteral("send"), QString::number(fsmssendvalue)}});
    // Never repeated by the client: each send is one SMS to the user.
    const QString answer = fconnection.SendSync(QStringLiteral("GET"), url, 60, URLConnection::Connection::Fresh);

    ferror = WorkerResult::ok;
    QString code;
    if (!ExtractXMLBlock(answer, QStringLiteral("errno"), 1, code)) {
        ferror = WorkerResult::smsNoAnswer;
        ferrorhuman = QStringLiteral("Pas de réponse du serveur...");
        return;
    }
    ferror = answerNumber(code);
    QString display;
    if (ExtractXMLBlock(answer, QStringLiteral("stringToDisplay"), 1, display)) pushtolog(decodeBase64Text(display));
}
