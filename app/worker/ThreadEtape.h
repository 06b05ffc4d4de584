#pragma once

#include <QtGlobal>

// Stage number of the key download worker. Request values tell the worker what
// to run on its next start, running and done values are stored by the worker,
// the others are steps of the main window's tick at which no run is under way.
enum ThreadEtape : qint64 {
    etapeGetServices = 1,
    etapeGetServicesDone = 2,
    etapeIdle = 20,
    etapeRequest = 200,
    etapeGetMad = 210,
    etapeGetMadDone = 220,
    etapeWaitStart = 230,
    etapeWaitRetry = 240,
    etapeSmsChoice = 390,
    etapeSendSms = 391,
    etapeSendSmsDone = 395,
    etapeAskCode = 396,
    etapeGetSlices = 400,
    etapeGetSlicesRunning = 410,
    etapeGetSlicesDone = 420,
    etapeUrlAck = 500,
    etapeUrlAckRunning = 510,
    etapeUrlAckDone = 520,
};
