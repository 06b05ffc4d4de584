#include "worker/ServiceRequest.h"

#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "URLConnection.h"

namespace {

const QString formType = QStringLiteral("application/x-www-form-urlencoded");

// Wipes the encoded form however the request ends.
struct FormWiper {
    QByteArray &bytes;
    ~FormWiper() { SecretText::wipeEverywhere(bytes); }
};

QString asText(const QString &value) {
    return value;
}
QString asText(QByteArrayView value) {
    return QString::fromUtf8(value);
}

template <class Text, class Tag>
ServiceAnswer readAnswer(const Text &answer, const Tag &errTag, const Tag &humanTag) {
    ServiceAnswer result;
    Text code;
    if (!ExtractXMLBlock(answer, errTag, 1, code))
        return result;
    result.hasCode = true;
    result.error = answerNumber(asText(code));
    Text human;
    if (result.error != WorkerResult::ok && ExtractXMLBlock(answer, humanTag, 1, human))
        result.human = decodeBase64Text(asText(human));
    return result;
}

}  // namespace

ServiceAnswer readServiceAnswer(const QString &answer) {
    return readAnswer(answer, QStringLiteral("ERR"), QStringLiteral("ERRHUMAIN"));
}

ServiceAnswer readServiceAnswer(QByteArrayView answer) {
    return readAnswer(answer, QByteArrayView("ERR"), QByteArrayView("ERRHUMAIN"));
}

ServiceRequest::ServiceRequest(URLConnection &connection, const QString &umidValue, const QString &mediaidValue,
                               const SecretText &otpValue)
    : fconnection(connection), fumid(umidValue), fmediaid(mediaidValue), fotp(otpValue) {}

QByteArray ServiceRequest::encode(const Fields &fields) const {
    QString otpCopy;
    struct OtpWiper {
        QString &text;
        ~OtpWiper() { SecretText::wipeEverywhere(text); }
    } otpWiper{otpCopy};

    URLConnection::FormPairs pairs = {
        {QStringLiteral("softwareversion"), QStringLiteral("2")},
        {QStringLiteral("version"), QStringLiteral("2")},
        {QStringLiteral("plateforme"), QStringLiteral("1")},
    };
    bool placed[3] = {false, false, false};
    auto common = [&](Common which) -> QPair<QString, QString> {
        placed[which] = true;
        switch (which) {
        case umid:
            return {QStringLiteral("umid"), fumid};
        case mediaid:
            return {QStringLiteral("mediaid"), fmediaid};
        case otp:
            break;
        }
        otpCopy = QString::fromUtf8(fotp.view());
        return {QStringLiteral("otp"), otpCopy};
    };
    for (const Field &field : fields) {
        if (const Common *which = std::get_if<Common>(&field))
            pairs.append(common(*which));
        else
            pairs.append(std::get<QPair<QString, QString>>(field));
    }
    for (Common which : {umid, mediaid, otp}) {
        if (!placed[which])
            pairs.append(common(which));
    }
    QByteArray body = URLConnection::formEncode(pairs);
    // The pairs share the copy's characters; wiping it wipes theirs.
    return body;
}

ServiceAnswer ServiceRequest::post(const QString &url, int timeoutSeconds, const Fields &fields) {
    QByteArray body = encode(fields);
    FormWiper wiper{body};
    fconnection.ClearRequestHeaders();
    fconnection.SetRequestContent(body, formType);
    const QString answer = fconnection.SendSync(QStringLiteral("POST"), url, timeoutSeconds);
    ServiceAnswer result = readServiceAnswer(answer);
    result.body = answer;
    return result;
}

ServiceAnswer ServiceRequest::postForBytes(const QString &url, int timeoutSeconds, const Fields &fields,
                                           QByteArray &answer, int attempts,
                                           const std::function<void()> &onFailedTransfer) {
    QByteArray body = encode(fields);
    FormWiper wiper{body};
    fconnection.ClearRequestHeaders();
    answer.resize(0);
    for (int attempt = 0; attempt < attempts && answer.isEmpty(); ++attempt) {
        fconnection.SetRequestContent(body, formType);
        if (!fconnection.SendSyncBytes(QStringLiteral("POST"), url, timeoutSeconds, answer) && onFailedTransfer)
            onFailedTransfer();
    }
    return readServiceAnswer(QByteArrayView(answer));
}
