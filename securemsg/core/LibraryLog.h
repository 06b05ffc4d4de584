#pragma once
// The library log file: off until a host activates it with a folder, then
// one line per entry (local time, "-->", the text) in
// <folder>logPelgrast_<date>.log. An entry that cannot be written, or finds
// no memory, is left out: logging never fails a caller and never throws.

#include <cstdarg>

namespace librarylog {

// A folder of 1500 characters or more is ignored.
void activate(const char* folder) noexcept;
void put(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void putV(const char* format, va_list args) noexcept;
void putText(const char* text) noexcept;

}  // namespace librarylog
