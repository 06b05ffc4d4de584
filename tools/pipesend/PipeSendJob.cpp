/*
 * Runs one pipesend job in a fixed order: check the files, open the destination, connect, read and
 * send the source, receive the reply and only then store it. The destination is opened before
 * connecting, so a destination that cannot be written fails before the service receives anything.
 * The first step that fails ends the run with its code. If nothing was stored, DestinationFile's
 * destructor removes a file this run created.
 */
#include "PipeSendJob.h"

#include <cerrno>
#include <string>

#include "DestinationFile.h"
#include "FileCheck.h"
#include "Messages.h"
#include "PipeExchange.h"
#include "ResultCodes.h"

namespace pipesend {

int PipeSendJob::checkFiles(SourceFile& source) const {
    long long size = 0;
    // A FIFO, a device or a folder is refused at once: reading one could wait
    // for ever or give no file's text.
    const std::uint16_t present = checkIfFileExist(arguments_.sourcePath.c_str(), source, size, reporter_);
    if (present == kFileNotRegular) {
        reporter_.error(text::kSourceNotRegular);
        return kSourceOpenFailed;
    }
    if (present != kFilePresent) {
        reporter_.systemError(text::kSourceNotAccessible, errno);
        return kSourceNotAccessible;
    }
    reporter_.trace(text::kTraceSourcePresent, arguments_.sourcePath.c_str(), traceSize(size));
    // The limit is exclusive: a source of exactly kSourceSizeLimit bytes is refused.
    if (size >= kSourceSizeLimit) {
        reporter_.error(text::kSourceTooBigAtCheck);
        reporter_.trace(text::kTraceSourceSize, traceSize(size));
        return kSourceTooBig;
    }
    // size is reused here. An existing destination passes when its size is 0, which includes an
    // empty file, a folder, a FIFO or a device; only a regular file with content is refused.
    if (checkIfDestinationExist(arguments_.destinationPath.c_str(), size, reporter_) != kFileAbsent) {
        reporter_.trace(text::kTraceDestinationPresent, arguments_.destinationPath.c_str(), traceSize(size));
        if (size > 0) {
            reporter_.error(text::kDestinationNotEmpty);
            return kDestinationNotEmpty;
        }
    }
    return kSuccess;
}

int PipeSendJob::run() const {
    SourceFile source;
    if (const int code = checkFiles(source); code != kSuccess) return code;

    DestinationFile destination;
    if (!destination.open(arguments_.destinationPath)) {
        reporter_.destinationOpenFailed(arguments_.destinationPath);
        return kDestinationOpenFailed;
    }

    PipeExchange exchange(reporter_, replyLimit_);
    if (const int code = exchange.connect(arguments_.pipePath); code != kSuccess) return code;
    reporter_.traceLine(text::kTraceOpenSource);
    std::string content;
    if (const int code = source.read(reporter_, content); code != kSuccess) return code;
    if (const int code = exchange.send(PipeExchange::requestFor(content)); code != kSuccess) return code;
    content.clear();
    const int received = exchange.receive();
    // The socket is closed as soon as the reply is in; the reply itself stays readable through
    // exchange.
    exchange.close();
    // The trace prints 0 when receive succeeded and 1 otherwise.
    reporter_.trace(text::kTraceReadError, received == kSuccess ? 0 : 1);
    if (received != kSuccess) return received;

    reporter_.trace(text::kTraceWrite, arguments_.destinationPath.c_str());
    // A failed store reports the same message and code as a failed open.
    if (!destination.store(exchange.reply())) {
        reporter_.destinationOpenFailed(arguments_.destinationPath);
        return kDestinationOpenFailed;
    }
    reporter_.trace(text::kTraceWriteDone, arguments_.destinationPath.c_str());
    reporter_.traceLine(text::kTraceBye);
    return kSuccess;
}

}  // namespace pipesend
