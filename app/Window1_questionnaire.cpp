#include "Window1.h"

#include "AnswerValues.h"
#include "Window2.h"
#include "worker/mythread.h"

// The questionnaire window at the end of an installation; returns when it has
// closed. The worker has ended its last stage, so its fields are read freely.
void Window1::opennavigator() {
    auto *window = new Window2(this);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    delete fhtmlwindow;  // the window of an earlier installation
    fhtmlwindow = window;
    fhtmlwindow->fmediaid = answerNumber(fmythread->fmediaid);
    fhtmlwindow->fpostinstallurl = fmythread->furlpostinstall;
    fhtmlwindow->exec();
}
