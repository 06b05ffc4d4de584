// One run of pipesend once its command line is parsed: the file checks, the
// exchange with the service and the storing of the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Arguments.h"
#include "Reporter.h"
#include "SourceFile.h"

namespace pipesend {

class PipeSendJob {
public:
    // replyLimit caps the reply storage (see ReplyBuffer).
    PipeSendJob(const Arguments& arguments, const Reporter& reporter, std::size_t replyLimit = SIZE_MAX)
        : arguments_(arguments), reporter_(reporter), replyLimit_(replyLimit) {}

    // The run's result code; every failure has been reported.
    int run() const;

private:
    // Opens the source into source on the way.
    int checkFiles(SourceFile& source) const;

    const Arguments& arguments_;
    const Reporter& reporter_;
    std::size_t replyLimit_;
};

}  // namespace pipesend
