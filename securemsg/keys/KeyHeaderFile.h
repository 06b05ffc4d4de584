#pragma once
// The 512-byte big-endian header at the start of a user or master key file:
// read into host order, or written back from it.

#include "TypV2ErrorCode.h"
#include "core/TypV2KeyHeader.h"

class TypV2FileRef;
class TypV2Utils;

#include <cstdint>

// Opens a key file in mode 0 (read) or 1 (read and write; the file is then
// locked against other writers until it is closed). Any other mode: -90.
TypV2ErrorCode OpenKeyFile(TypV2FileRef* file, std::uint64_t mode);
// Closes a key file; in mode 1 a failure is a failed write (-7).
TypV2ErrorCode CloseKeyFile(TypV2FileRef* file, std::uint64_t mode);
// The header is written back durably (written, flushed and synced).
TypV2ErrorCode ReadKeyHeader(TypV2FileRef* file, TypV2Utils* utils, TypV2KeyHeader* header);
TypV2ErrorCode WriteKeyHeader(TypV2FileRef* file, TypV2Utils* utils, const TypV2KeyHeader& header);
