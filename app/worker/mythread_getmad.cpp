#include "ExtractXMLBlock.h"
#include "URLConnection.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

// Provision request: asks the provision service for the keys of the media.
// ERR 0 keeps the whole answer for the download stage; any other code comes
// back with the server's text when it gave one.
void mythread::getmad() {
    ferrorhuman.clear();  // no earlier, unrelated text behind a new code
    fconnection.ClearRequestHeaders();
    QString otp = QString::fromUtf8(fotp.view());
    QByteArray body = URLConnection::formEncode({
        {QStringLiteral("softwareversion"), QStringLiteral("2")},
        {QStringLiteral("version"), QStringLiteral("2")},
        {QStringLiteral("plateforme"), QStringLiteral("1")},
        {QStringLiteral("umid"), fumid},
        {QStringLiteral("mediaid"), fmediaid},
        {QStringLiteral("otp"), otp},
    });
    SecretText::wipeEverywhere(otp);
    fconnection.SetRequestContent(body, QStringLiteral("application/x-www-form-urlencoded"));
    const QString answer = fconnection.SendSync(
        QStringLiteral("POST"), furlmadservice + QStringLiteral("mediamadotp/getMadFromOTP.php"), 20);
    SecretText::wipeEverywhere(body);  // it holds the one-time code

    ferror = WorkerResult::noAnswer;
    QString code;
    if (!ExtractXMLBlock(answer, QStringLiteral("ERR"), 1, code))
        return;
    ferror = answerNumber(code);
    if (ferror != WorkerResult::ok) {
        QString human;
        if (ExtractXMLBlock(answer, QStringLiteral("ERRHUMAIN"), 1, human))
            ferrorhuman = decodeBase64Text(human);
        return;
    }
    fxmlslices = answer;
}
