// Built only by the test securemsg_internal_headers_stay_private: a user of
// the library gets its public headers, and an internal header is not found.
#include "securemsg.h"

#include "core/TypV2Utils.h"

int main() { return 0; }
