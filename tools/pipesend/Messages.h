// Every text pipesend prints: usage, error messages and the verbose trace.
// Error messages go to stderr: followed by ": " and the description of the
// system error where one caused the failure, else alone on their line. The
// usage and the destination error go to stdout. Trace lines go to stdout
// only in verbose mode.
#pragma once

namespace pipesend::text {

inline constexpr const char* kVersion = "1.1";
inline constexpr const char* kUsage = "Version : %s \r\n Usage %s <pipePath> <sourceFile> <destiFile> [-v]\n";

// error texts
inline constexpr const char* kPipeNameTooLong = "\nPipe name too long";
inline constexpr const char* kSourceNameTooLong = "\nSource filename too long";
inline constexpr const char* kDestinationNameTooLong = "\nDestination filename too long";
inline constexpr const char* kSourceNotAccessible = "The source file does not exist, or is not accessible";
inline constexpr const char* kSourceTooBigAtCheck = "\nInput file is too big to be sent !";
inline constexpr const char* kSourceTooBigAtRead = "Input file is too big to be sent !";
inline constexpr const char* kDestinationNotEmpty = "The destination file is already present AND is not empty";
inline constexpr const char* kSocketCreateFailed = "Can't create the descriptor";
inline constexpr const char* kConnectFailed = "Can't connect to Socket ";
inline constexpr const char* kSourceNotRegular = "Can't open source ! (not a regular file)";
inline constexpr const char* kOutOfMemory = "Can't alloc ! \n";
inline constexpr const char* kSourceReadFailed = "Error when reading file";
inline constexpr const char* kSendFailed = "Error on send() : ";
inline constexpr const char* kServerClosed = "Server close the CNX\n";

// stdout, with the destination path
inline constexpr const char* kDestinationOpenFailed = "\nCan't Desti source ! %s \n";

// Verbose trace (a line end is added to the texts that carry none).
inline constexpr const char* kTraceFilePresent = "\ncheckIfFileExist file ( %s )  is already present , size %d\n";
inline constexpr const char* kTraceFileAbsent = "\ncheckIfFileExist file ( %s )  Not present , size %d\n";
inline constexpr const char* kTraceSourcePresent = "Source file ( %s )  is already present , check size %d\n";
inline constexpr const char* kTraceSourceSize = "\nSize of file  %d \n ";
inline constexpr const char* kTraceDestinationPresent = "Destination file ( %s )  is already present , check size %d\n";
inline constexpr const char* kTraceOpenSource = "Open source File";
inline constexpr const char* kTraceReadSource = "Alloc and read source ";
inline constexpr const char* kTraceSend = "Send the data";
inline constexpr const char* kTraceSendDone = "End of send";
inline constexpr const char* kTraceReplyAlloc = "Alloc data for pipe Read (%d bytes ) \n";
inline constexpr const char* kTraceBeginRead = "Begin to read";
inline constexpr const char* kTraceCurrentPos = "Current pos %lu\n";
inline constexpr const char* kTraceTryRead = "Try to read one byte";
inline constexpr const char* kTraceReadBuffer = "currentReadBuffer  ok %d bytes \n";
inline constexpr const char* kTraceReceived = "As read %d bytes \n";
inline constexpr const char* kTraceRealloc = "Need to realoc";
inline constexpr const char* kTraceReallocSize = "Number of bytes to alloc %lu \n";
inline constexpr const char* kTraceEndOfStream = "End of Stream";
inline constexpr const char* kTraceReadError = "Error on socket read ? %d \n";
inline constexpr const char* kTraceWrite = "Write to output File : %s \n";
inline constexpr const char* kTraceWriteDone = "End of write to output File : %s \n";
inline constexpr const char* kTraceBye = "Bye !  ";

}  // namespace pipesend::text
