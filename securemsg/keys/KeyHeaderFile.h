#pragma once
// The 512-byte big-endian header at the start of a user or master key file:
// read into host order, or written back from it.

#include "TypV2ErrorCode.h"
#include "TypV2KeyHeader.h"

class TypV2FileRef;
class TypV2Utils;

TypV2ErrorCode ReadKeyHeader(TypV2FileRef* file, TypV2Utils* utils, TypV2KeyHeader* header);
TypV2ErrorCode WriteKeyHeader(TypV2FileRef* file, TypV2Utils* utils, const TypV2KeyHeader& header);
