/*
 * A repeating timer, parented to the window so it ends with it.
 */
#include "mytimer.h"

#include "Window1.h"

mytimer::mytimer(Window1 *window) : QTimer(window) {
    setInterval(1000);
    setSingleShot(false);
    connect(this, &QTimer::timeout, window, &Window1::Vie);
    start();
}
