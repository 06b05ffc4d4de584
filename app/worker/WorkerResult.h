#pragma once

#include <QtGlobal>

// Values of the worker result `ferror` that the worker itself sets or that the
// tick reacts to by name. Besides these, ferror carries the server's own codes
// and the exit status of the cipher tool (158 = wrong installation code).
namespace WorkerResult {
constexpr qint64 ok = 0;

// Provision answer (ERR of the provision request).
constexpr qint64 provisionRegistered = 10;  // new request taken, keys not ready yet
constexpr qint64 provisionPreparing = 3;    // keys being prepared on the server
constexpr qint64 mediaNotFound = -4;
constexpr qint64 noProvisionRequest = -5;
constexpr qint64 mediaDoesNotExist = -7;
constexpr qint64 downloadCodeInvalid = -8;

// The worker's own codes.
constexpr qint64 noAnswer = -1;               // no answer, or an answer without ERR
constexpr qint64 noMediaDescription = -2;     // provision description without FILES
constexpr qint64 incompleteDescription = -3;  // without ACKDEMATOTP
constexpr qint64 noKeyCount = -4;             // without NBKEYS
constexpr qint64 badKeyDescription = -5;      // a FILE missing or incomplete
constexpr qint64 noPayload = -10;             // fragment answer ERR 0 without PAYLOAD
constexpr qint64 downloadFileFailed = -11;    // the downloaded key file cannot be written
constexpr qint64 smsNoAnswer = -20;           // SMS request without errno

// Exit status recorded when the cipher tool cannot be started.
constexpr qint64 toolNotStarted = 127;
// Exit status of the cipher tool for a wrong installation code (-98).
constexpr qint64 toolWrongCode = 158;
}  // namespace WorkerResult
