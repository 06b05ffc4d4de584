#include "worker/ServiceRequest.h"
#include "worker/mythread.h"

// Provision request: asks the provision service for the keys of the media.
// ERR 0 keeps the whole answer for the download stage; any other code comes
// back with the server's text when it gave one.
void mythread::getmad() {
    ferrorhuman.clear();  // no earlier, unrelated text behind a new code
    ServiceRequest request(fconnection, fumid, fmediaid, fotp);
    const ServiceAnswer answer = request.post(furlmadservice + QStringLiteral("mediamadotp/getMadFromOTP.php"), 20,
                                              {ServiceRequest::umid, ServiceRequest::mediaid, ServiceRequest::otp});
    ferror = answer.error;
    if (answer.human) ferrorhuman = *answer.human;
    if (answer.hasCode && answer.error == WorkerResult::ok) fxmlslices = answer.body;
}
