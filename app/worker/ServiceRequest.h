#pragma once

#include "SecretText.h"
#include "worker/WorkerResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <variant>

class URLConnection;

// The ERR / ERRHUMAIN part of a key service answer.
struct ServiceAnswer {
    bool hasCode = false;                   // the answer had an ERR element
    qint64 error = WorkerResult::noAnswer;  // its number; noAnswer without one
    std::optional<QString> human;           // ERRHUMAIN decoded, when an ERR other than 0 came with one
    QString body;                           // the whole answer (text requests only)
};

// Reads ERR and, for an ERR other than 0, ERRHUMAIN from an answer.
ServiceAnswer readServiceAnswer(const QString &answer);
ServiceAnswer readServiceAnswer(QByteArrayView answer);

// One form posted to the key service by a worker stage. Every form starts with
// softwareversion, version and plateforme; the stage's own fields follow in
// the stage's order, with the machine (umid), the media (mediaid) and the
// one-time code (otp) standing where that stage's service expects them (one
// the stage does not place is added at the end). The one-time code is encoded
// from its owner's bytes straight into the form (no other copy of it is
// made), the media id into a part of the form that is wiped once the form is
// made, and the form is wiped as soon as the request has gone, on every path.
class ServiceRequest {
public:
    enum Common { umid, mediaid, otp };
    // A field of the stage's own, or the place of one of the common ones.
    using Field = std::variant<QPair<QString, QString>, Common>;
    using Fields = QList<Field>;

    ServiceRequest(URLConnection &connection, const QString &umidValue, const QString &mediaidValue,
                   const SecretText &otpValue);

    // Posts the form and reads the answer as text (kept in the result's body),
    // on a fresh connection: the requests posted this way (provision,
    // acknowledgement) must reach the service once per call.
    ServiceAnswer post(const QString &url, int timeoutSeconds, const Fields &fields);
    // Posts the form up to `attempts` times, until an answer comes, into
    // `answer` (its memory is reused). `onFailedTransfer` runs after each
    // transfer that failed, an empty answer received not included.
    ServiceAnswer postForBytes(const QString &url, int timeoutSeconds, const Fields &fields, QByteArray &answer,
                               int attempts, const std::function<void()> &onFailedTransfer);

    // The encoded form, the same as URLConnection::formEncode of the pairs;
    // the caller wipes it (SecretText::wipeEverywhere).
    QByteArray encode(const Fields &fields) const;

private:
    struct Part {
        QByteArray text;  // "name=value" encoded, or "otp=" alone, the code following
        bool otp;
    };
    // The form's parts in order.
    QList<Part> parts(const Fields &fields) const;

    URLConnection &fconnection;
    const QString &fumid;
    const QString &fmediaid;
    const SecretText &fotp;
};
