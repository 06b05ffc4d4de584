/*
 * Each tick calls vie() on the window the timer was built with, unless fwin is null.
 */
#include "urltimer.h"

#include "Window2.h"

urltimer::urltimer(Window2 *window) : QTimer(window), fwin(window) {
    connect(this, &QTimer::timeout, this, &urltimer::Event_Action);
}

void urltimer::Event_Action() {
    if (fwin) fwin->vie();
}
