// Plain functions of the MIME mail output: the mail of a red block tree and
// its pieces (mime/MimeMailOutput.h), and the text encoders
// (mime/MimeTextEncoders.h).

#include "securemsg.h"

#include "mime/MimeMailOutput.h"
#include "mime/MimeTextEncoders.h"
#include "plain/PlainCreator.h"

extern "C" {

// Builds the mail text of a red block tree with a creator made for this call; out, the extra
// header lines and the subject folding flag pass unchanged to MimeMail::mailOfRedTree.
int64_t Zor2ConvertRedBlockToEml2(TypV2BlockCell* tree, char** out, const char* extraHeaderLines,
                                  int64_t foldSubjectFlag) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return MimeMail::mailOfRedTree(creator, tree, out, extraHeaderLines, foldSubjectFlag);
    });
}

// Short form with no extra header lines and folding flag 0; it goes through the guarded function
// above instead of a wrapper of its own.
int64_t Zor2ConvertRedBlockToEml(TypV2BlockCell* tree, char** out) {
    return Zor2ConvertRedBlockToEml2(tree, out, nullptr, 0);
}

int64_t getHeaderMimeFromRoutXML(const char* routXml, char** out, int64_t foldSubjectFlag) {
    return plainCallWithCreator(
        [&](TypV2InstanceCreator& creator) { return MimeMail::headerText(creator, routXml, out, foldSubjectFlag); });
}

// The caller supplies the boundary string for the attachment parts, and it is handed through
// unchanged.
int64_t GetMimePJFromRedBlock(TypV2BlockCell* block, char** text, const char* boundary) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return MimeMail::attachmentPartsOfRedTree(creator, block, text, boundary);
    });
}

// Needs no creator, so the plain guard is enough; an exception still comes back as
// ZorErr::kMemory.
int64_t GetFlatTextFromRedBlock(TypV2BlockCell* block, char** text) {
    return plainCall([&] { return MimeMail::flatTextOfRedTree(block, text); });
}

int64_t convertaddressestomss(const char* addresses, char* out) {
    return plainCallWithCreator(
        [&](TypV2InstanceCreator& creator) { return MimeMail::addressListText(creator, addresses, out); });
}

int64_t convertzorvanelsqldatetoemldate(const char* date, char* out) {
    return plainCall([&] { return MimeMail::sendDateText(date, out); });
}

int64_t GetMimeSeparator(char* out) {
    return plainCall([&] { return MimeMail::drawBoundary(out); });
}

int64_t zor2chartoquotedhex(unsigned char byte, char* out) {
    return plainCall([&] { return MimeText::charToQuotedHex(byte, out); });
}

// firstLineLimit goes to the encoder; the four-argument form below calls the overload that takes
// no such limit.
int64_t zor2encodeQuotedPrintableParam(const unsigned char* data, int64_t length, char** out, int64_t* outLength,
                                       uint64_t firstLineLimit) {
    return plainCall([&] { return MimeText::encodeQuotedPrintable(data, length, out, outLength, firstLineLimit); });
}

int64_t zor2encodeQuotedPrintable(const unsigned char* data, int64_t length, char** out, int64_t* outLength) {
    return plainCall([&] { return MimeText::encodeQuotedPrintable(data, length, out, outLength); });
}

int64_t foldSubject(const char* subject, char* out, int64_t capacity) {
    return plainCall([&] { return MimeText::foldSubject(subject, out, capacity); });
}

int64_t limite78param(char* text, int64_t firstLimit) {
    return plainCall([&] { return MimeText::foldInPlace(text, firstLimit); });
}

// limite78 is limite78param with MimeText::kLineLimit as the first line's limit.
int64_t limite78(char* text) { return limite78param(text, MimeText::kLineLimit); }

// The two void line breakers, with and without CR, report nothing; any exception ends them
// silently through plainCallVoid.
void limite78simple(char* text) {
    plainCallVoid([&] { MimeText::breakLongLines(text); });
}

void limite78simpleCR(char* text) {
    plainCallVoid([&] { MimeText::breakLongLinesCR(text); });
}

// Works in place on text and returns whatever removeLineEnds returns, or ZorErr::kMemory on an
// exception.
int64_t enleverlf(char* text) {
    return plainCall([&] { return MimeText::removeLineEnds(text); });
}

}  // extern "C"
