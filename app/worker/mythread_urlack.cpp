#include "worker/ServiceRequest.h"
#include "worker/mythread.h"

namespace {

// Standard Base64 in lines of 76 characters joined by CR LF (as in MIME);
// no line break after the last line.
QString foldedBase64(const QString &text) {
    const QByteArray encoded = text.toUtf8().toBase64();
    QByteArray folded;
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        if (at > 0) folded += "\r\n";
        folded += encoded.mid(at, 76);
    }
    return QString::fromLatin1(folded);
}

}  // namespace

// Acknowledgement: confirms the installation to the first key server, with
// the installed-key lists when the user allowed them to be sent.
void mythread::urlack() {
    ferrorhuman.clear();
    ServiceRequest request(fconnection, fumid, fmediaid, fotp);
    const QString server = furl.isEmpty() ? QString() : furl.first();
    const ServiceAnswer answer =
        request.post(server + QStringLiteral("ackMAD.php"), 500,
                     {ServiceRequest::mediaid, ServiceRequest::otp, ServiceRequest::umid,
                      QPair(QStringLiteral("keyListV1"), foldedBase64(flisteclefspresentesv1)),
                      QPair(QStringLiteral("keyListV2"), foldedBase64(flisteclefspresentesv2)),
                      QPair(QStringLiteral("keyCertList"), foldedBase64(flistecertspresents))});
    ferror = answer.error;
    if (answer.human) ferrorhuman = *answer.human;
}
