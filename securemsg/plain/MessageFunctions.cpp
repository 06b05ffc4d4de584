// Plain functions of the message side (message/PlainMessageCalls.h): build
// a grey or HTTPS block from a text file or from memory, take the routing XML
// out of a grey or HTTPS block file, decrypt a grey block into a red block
// tree or an XML text, and read one XML light value.

#include "securemsg.h"

#include "message/PlainMessageCalls.h"
#include "plain/PlainCreator.h"

// The second argument is ignored; keyFolder, resultFlag and verbose reach printHttpsRouting
// unchanged, together with a creator made for this call.
extern "C" int64_t Zor2ExtractRoutageOnlyFromHTTPSBlock(const char* path, int64_t /*unused*/, const char* keyFolder,
                                                        int64_t resultFlag, int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::printHttpsRouting(creator, path, keyFolder, resultFlag, verbose);
    });
}

// Unlike the HTTPS form it takes no key folder, and the routing text comes back through
// routingOut; the second argument is again ignored.
extern "C" int64_t Zor2ExtractRoutageOnlyFromGrisBlock(const char* path, int64_t /*unused*/, char** routingOut,
                                                       int64_t resultFlag, int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::printGreyRouting(creator, path, routingOut, resultFlag, verbose);
    });
}

// Reads one value of tag from text; occurrence, start and maximum pass to extractSmallValue
// unchanged.
extern "C" int64_t zor2ExtractSmallValueFromXMLLight(const char* text, const char* tag, int64_t occurrence, char* out,
                                                     int64_t start, int64_t maximum) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::extractSmallValue(creator, text, tag, occurrence, out, start, maximum);
    });
}

// Decrypts a grey block file with keys from keyFolder and the password in hex; the red block tree
// comes back through red.
extern "C" int64_t Zor2DecrypterfileGris(const char* path, const char* keyFolder, const char* hexPassword,
                                         TypV2BlockCell** red) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::decryptGreyFile(creator, path, keyFolder, hexPassword, red);
    });
}

// Takes the same seventeen arguments as Zor2Crypterfile below; the two differ only in the boolean
// handed to buildBlockFile, which is false here and true there.
extern "C" int64_t Zor2Crypterfilegris(const char* textPath, const char* attachmentList, const char* keyName,
                                       const char* signerName, const char* hexPassword, char* signerPassPhrase,
                                       const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                       const char* replyTo, const char* subject, const char* sendDate,
                                       const char* readyXml, const char* outputPath, char* messageId, int64_t verbose) {
    // signerPassPhrase and messageId are taken as non-const char*, so buildBlockFile may write
    // into the caller's buffers.
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::buildBlockFile(creator, false, textPath, attachmentList, keyName, signerName, hexPassword,
                                            signerPassPhrase, keyFolder, to, cc, bcc, replyTo, subject, sendDate,
                                            readyXml, outputPath, messageId, verbose);
    });
}

// The boolean true is the only difference from Zor2Crypterfilegris, so every other argument must
// stay in step between the two.
extern "C" int64_t Zor2Crypterfile(const char* textPath, const char* attachmentList, const char* keyName,
                                   const char* signerName, const char* hexPassword, char* signerPassPhrase,
                                   const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                   const char* replyTo, const char* subject, const char* sendDate, const char* readyXml,
                                   const char* outputPath, char* messageId, int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::buildBlockFile(creator, true, textPath, attachmentList, keyName, signerName, hexPassword,
                                            signerPassPhrase, keyFolder, to, cc, bcc, replyTo, subject, sendDate,
                                            readyXml, outputPath, messageId, verbose);
    });
}

// Memory form with no readyXml or outputPath: the built block and its length come back through
// https and length, and keyPassPhrase takes the place of hexPassword.
extern "C" int64_t Zor2CrypterMem(const char* text, const char* attachmentList, const char* keyName,
                                  const char* signerName, const char* keyPassPhrase, char* signerPassPhrase,
                                  const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                  const char* replyTo, const char* subject, const char* sendDate, unsigned char** https,
                                  int64_t* length, char* messageId, int64_t verbose) {
    // buildHttpsBlockInMemory gets a creator made for this call; an exception thrown from it
    // returns ZorErr::kMemory instead of a block.
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::buildHttpsBlockInMemory(creator, text, attachmentList, keyName, signerName, keyPassPhrase,
                                                     signerPassPhrase, keyFolder, to, cc, bcc, replyTo, subject,
                                                     sendDate, https, length, messageId, verbose);
    });
}

// Decrypts a grey block held in memory into text; this form passes false to
// decryptGreyInMemoryLogged.
extern "C" int64_t Zor2DecrypterGrisMem(const unsigned char* grey, int64_t length, const char* keyFolder,
                                        const char* keyPassPhrase, char** text) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::decryptGreyInMemoryLogged(creator, false, grey, length, keyFolder, keyPassPhrase, text);
    });
}

// Identical to Zor2DecrypterGrisMem except that it passes true, the only flag that separates the
// two.
extern "C" int64_t Zor2DecrypterGrisMemVerbose(const unsigned char* grey, int64_t length, const char* keyFolder,
                                               const char* keyPassPhrase, char** text) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainmessage::decryptGreyInMemoryLogged(creator, true, grey, length, keyFolder, keyPassPhrase, text);
    });
}
