/*
 * Builds and sends the URL-encoded POST forms of the service requests, and reads the ERR and
 * ERRHUMAIN values out of their XML answers. parts() turns three fixed fields, the caller's fields
 * and the umid, mediaid and otp values into encoded name=value pieces, with only a marker for the
 * one-time code. encode() sizes the final body exactly, joins the pieces with '&', writes the
 * encoded code straight into it and wipes the pieces. post() and postForBytes() send that body on
 * the shared URLConnection, and FormWiper wipes it however they return.
 */
#include "worker/ServiceRequest.h"

#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "URLConnection.h"
#include "worker/Quitting.h"

namespace {

const QString formType = QStringLiteral("application/x-www-form-urlencoded");

// Wipes the encoded form however the request ends.
struct FormWiper {
    // A reference, so the wipe reaches the caller's body itself; the wiper is declared after the
    // body and so is destroyed first.
    QByteArray &bytes;
    ~FormWiper() { SecretText::wipeEverywhere(bytes); }
};

QString asText(const QString &value) { return value; }
QString asText(QByteArrayView value) { return QString::fromUtf8(value); }

template <class Text, class Tag>
ServiceAnswer readAnswer(const Text &answer, const Tag &errTag, const Tag &humanTag) {
    ServiceAnswer result;
    Text code;
    // With no ERR tag, hasCode stays false, so a caller can tell a missing code from one that
    // reads as zero.
    if (!ExtractXMLBlock(answer, errTag, 1, code)) return result;
    result.hasCode = true;
    result.error = answerNumber(asText(code));
    Text human;
    // ERRHUMAIN is looked at only for a code other than ok, and is base64-decoded; an ok answer
    // leaves human empty.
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

QList<ServiceRequest::Part> ServiceRequest::parts(const Fields &fields) const {
    QList<Part> parts;
    // Encoded straight into a part of its own size: the media id leaves no
    // other copy (the parts are wiped once the form is made).
    auto addPair = [&](const QString &name, const QString &value) {
        QByteArray nameBytes = name.toUtf8(), valueBytes = value.toUtf8();
        QByteArray text;
        // Reserved to the exact encoded length, name plus '=' plus value, so the appends below
        // never grow the buffer and leave an older copy of the value in freed memory.
        text.reserve(URLConnection::percentEncodedSize(nameBytes) + 1 + URLConnection::percentEncodedSize(valueBytes));
        URLConnection::appendPercentEncoded(text, nameBytes);
        text += '=';
        URLConnection::appendPercentEncoded(text, valueBytes);
        // Only the value's UTF-8 copy is wiped here; the part text holding the encoded value is
        // wiped later by encode().
        SecretText::wipeEverywhere(valueBytes);
        parts.append({text, false});
    };
    // Indexed by the Common value, so umid, mediaid and otp must be 0, 1 and 2.
    bool placed[3] = {false, false, false};
    auto addCommon = [&](Common which) {
        placed[which] = true;
        if (which == umid)
            addPair(QStringLiteral("umid"), fumid);
        else if (which == mediaid)
            addPair(QStringLiteral("mediaid"), fmediaid);
        else
            parts.append({QByteArray("otp="), true});
    };

    // The three fixed fields always come first, before any caller field.
    addPair(QStringLiteral("softwareversion"), QStringLiteral("2"));
    addPair(QStringLiteral("version"), QStringLiteral("2"));
    addPair(QStringLiteral("plateforme"), QStringLiteral("1"));
    for (const Field &field : fields) {
        // A Common entry lets the caller place umid, mediaid or otp among its own fields. For
        // example, fields {("a","1"), otp} give softwareversion, version, plateforme, a, otp,
        // umid, mediaid. Listing one twice adds it twice.
        if (const Common *which = std::get_if<Common>(&field)) {
            addCommon(*which);
        } else {
            const auto &[name, value] = std::get<QPair<QString, QString>>(field);
            addPair(name, value);
        }
    }
    // Any of the three the caller did not list is appended at the end, in the order umid, mediaid,
    // otp.
    for (Common which : {umid, mediaid, otp}) {
        if (!placed[which]) addCommon(which);
    }
    return parts;
}

QByteArray ServiceRequest::encode(const Fields &fields) const {
    // The one-time code goes from its owner's bytes straight into the form,
    // encoded on the way: no other copy of it is made, and the form gets its
    // whole size first, so that no growing leaves a copy behind in freed
    // memory.
    QList<Part> form = parts(fields);
    const qsizetype codeSize = URLConnection::percentEncodedSize(fotp.view());

    // One '&' fewer than the parts: 7 parts take 6 separators. Each otp part then adds the encoded
    // code's size to its own text.
    qsizetype size = form.size() - 1;  // the "&" between parts
    for (const Part &part : form) size += part.text.size() + (part.otp ? codeSize : 0);
    QByteArray body;
    body.reserve(size);
    for (const Part &part : form) {
        // Every part's text holds at least "name=", so body is non-empty after the first part and
        // '&' precedes each later one only.
        if (!body.isEmpty()) body += '&';
        body += part.text;
        if (part.otp) URLConnection::appendPercentEncoded(body, fotp.view());
    }
    // The pieces hold the encoded umid and mediaid, so they are wiped before the list is released.
    for (Part &part : form) SecretText::wipeEverywhere(part.text);
    return body;
}

ServiceAnswer ServiceRequest::post(const QString &url, int timeoutSeconds, const Fields &fields) {
    QByteArray body = encode(fields);
    FormWiper wiper{body};
    // The connection is shared, so headers left from an earlier request are cleared first.
    fconnection.ClearRequestHeaders();
    fconnection.SetRequestContent(body, formType);
    const QString answer =
        fconnection.SendSync(QStringLiteral("POST"), url, timeoutSeconds, URLConnection::Connection::Fresh);
    ServiceAnswer result = readServiceAnswer(answer);
    // The raw answer text is kept with the parsed code for callers that read more of it.
    result.body = answer;
    return result;
}

ServiceAnswer ServiceRequest::postForBytes(const QString &url, int timeoutSeconds, const Fields &fields,
                                           QByteArray &answer, int attempts,
                                           const std::function<void()> &onFailedTransfer) {
    QByteArray body = encode(fields);
    FormWiper wiper{body};
    fconnection.ClearRequestHeaders();
    // Emptied first, because the loop tries again only while the answer is still empty.
    answer.resize(0);
    // No new attempt once the program's end has begun.
    for (int attempt = 0; attempt < attempts && answer.isEmpty() && !Quitting::requested(); ++attempt) {
        fconnection.SetRequestContent(body, formType);
        // The callback runs only when SendSyncBytes reports failure and a callback was given.
        if (!fconnection.SendSyncBytes(QStringLiteral("POST"), url, timeoutSeconds, answer) && onFailedTransfer)
            onFailedTransfer();
    }
    // Only the code and the human text are filled in; the raw bytes stay in the caller's answer,
    // not in the result.
    return readServiceAnswer(QByteArrayView(answer));
}
