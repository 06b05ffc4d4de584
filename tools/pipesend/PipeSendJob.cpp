#include "PipeSendJob.h"

#include <cerrno>
#include <string>

#include "DestinationFile.h"
#include "FileCheck.h"
#include "Messages.h"
#include "PipeExchange.h"
#include "ResultCodes.h"
#include "SourceFile.h"

namespace pipesend {

int PipeSendJob::checkFiles() const {
    long long size = 0;
    if (checkIfFileExist(arguments_.sourcePath.c_str(), size, reporter_) != kFilePresent) {
        reporter_.systemError(text::kSourceNotAccessible, errno);
        return kSourceNotAccessible;
    }
    reporter_.trace(text::kTraceSourcePresent, arguments_.sourcePath.c_str(), traceSize(size));
    if (size >= kSourceSizeLimit) {
        reporter_.systemError(text::kSourceTooBigAtCheck, 0);
        reporter_.trace(text::kTraceSourceSize, traceSize(size));
        return kSourceTooBig;
    }
    if (checkIfDestinationExist(arguments_.destinationPath.c_str(), size, reporter_) != kFileAbsent) {
        reporter_.trace(text::kTraceDestinationPresent, arguments_.destinationPath.c_str(), traceSize(size));
        if (size > 0) {
            reporter_.systemError(text::kDestinationNotEmpty, 0);
            return kDestinationNotEmpty;
        }
    }
    return kSuccess;
}

int PipeSendJob::run() const {
    if (const int code = checkFiles(); code != kSuccess) return code;

    DestinationFile destination;
    if (!destination.open(arguments_.destinationPath)) {
        reporter_.destinationOpenFailed(arguments_.destinationPath);
        return kDestinationOpenFailed;
    }

    PipeExchange exchange(reporter_, replyLimit_);
    if (const int code = exchange.connect(arguments_.pipePath); code != kSuccess) return code;
    std::string content;
    if (const int code = readSourceFile(arguments_.sourcePath, reporter_, content); code != kSuccess) return code;
    if (const int code = exchange.send(PipeExchange::requestFor(content)); code != kSuccess) return code;
    content.clear();
    const int received = exchange.receive();
    exchange.close();
    reporter_.trace(text::kTraceReadError, received == kSuccess ? 0 : 1);
    if (received != kSuccess) return received;

    reporter_.trace(text::kTraceWrite, arguments_.destinationPath.c_str());
    if (!destination.store(exchange.reply())) {
        reporter_.destinationOpenFailed(arguments_.destinationPath);
        return kDestinationOpenFailed;
    }
    reporter_.trace(text::kTraceWriteDone, arguments_.destinationPath.c_str());
    reporter_.traceLine(text::kTraceBye);
    return kSuccess;
}

}  // namespace pipesend
