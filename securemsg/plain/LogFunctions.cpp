// Plain functions of the library log file (core/LibraryLog.h).

#include "securemsg.h"

#include "core/LibraryLog.h"

#include <cstdarg>

extern "C" void Zor2activateLog(const char* folder) { librarylog::activate(folder); }

// The variable arguments reach putV as a va_list, which va_start opens and va_end closes only
// after putV has used it.
extern "C" void putToLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    librarylog::putV(format, args);
    va_end(args);
}

extern "C" void putToLogSimple(const char* text) { librarylog::putText(text); }
