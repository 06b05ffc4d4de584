// Exit statuses of pipesend. The numbers are what callers see (modulo 256).
#pragma once

namespace pipesend {

enum ResultCode : int {
    kSuccess = 0,
    kUsage = -1,
    kPipeNameTooLong = -2,
    kSourceNameTooLong = -3,
    kDestinationNameTooLong = -4,
    kSourceNotAccessible = -5,
    kSourceTooBig = -6,
    kDestinationNotEmpty = -7,
    kSocketCreateFailed = -8,
    kConnectFailed = -9,
    kSourceOpenFailed = -10,
    kOutOfMemory = -11,
    kSourceReadFailed = -12,
    kSendFailed = -13,
    kDestinationOpenFailed = -14,
    kNoEndMarker = -15,
};

}  // namespace pipesend
