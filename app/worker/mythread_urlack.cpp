#include "ExtractXMLBlock.h"
#include "URLConnection.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

namespace {

// Standard Base64 in lines of 76 characters joined by CR LF (as in MIME);
// no line break after the last line.
QString foldedBase64(const QString &text) {
    const QByteArray encoded = text.toUtf8().toBase64();
    QByteArray folded;
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        if (at > 0)
            folded += "\r\n";
        folded += encoded.mid(at, 76);
    }
    return QString::fromLatin1(folded);
}

}  // namespace

// Acknowledgement: confirms the installation to the first key server, with
// the installed-key lists when the user allowed them to be sent.
void mythread::urlack() {
    ferrorhuman.clear();
    fconnection.ClearRequestHeaders();
    QString otp = QString::fromUtf8(fotp.view());
    QByteArray body = URLConnection::formEncode({
        {QStringLiteral("softwareversion"), QStringLiteral("2")},
        {QStringLiteral("version"), QStringLiteral("2")},
        {QStringLiteral("plateforme"), QStringLiteral("1")},
        {QStringLiteral("mediaid"), fmediaid},
        {QStringLiteral("otp"), otp},
        {QStringLiteral("umid"), fumid},
        {QStringLiteral("keyListV1"), foldedBase64(flisteclefspresentesv1)},
        {QStringLiteral("keyListV2"), foldedBase64(flisteclefspresentesv2)},
        {QStringLiteral("keyCertList"), foldedBase64(flistecertspresents)},
    });
    SecretText::wipeEverywhere(otp);
    fconnection.SetRequestContent(body, QStringLiteral("application/x-www-form-urlencoded"));
    const QString server = furl.isEmpty() ? QString() : furl.first();
    const QString answer = fconnection.SendSync(QStringLiteral("POST"), server + QStringLiteral("ackMAD.php"), 500);
    SecretText::wipeEverywhere(body);  // it holds the one-time code

    ferror = WorkerResult::noAnswer;
    QString code;
    if (!ExtractXMLBlock(answer, QStringLiteral("ERR"), 1, code))
        return;
    ferror = answerNumber(code);
    QString human;
    if (ferror != WorkerResult::ok && ExtractXMLBlock(answer, QStringLiteral("ERRHUMAIN"), 1, human))
        ferrorhuman = decodeBase64Text(human);
}
