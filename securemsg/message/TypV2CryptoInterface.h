#pragma once
// The message object: builds the layered secure messages of one host call
// and reads them again.
//
// Layers, from the inside out, each a block tree in the flat block format:
//   red block    "RED" with "ROUT" (routing XML), "TEXT" (text, its sign
//                block as XML fork) and one "PJ" per attachment
//   ZORV block   "ZORV": XML fork = sign block of the red flat, data = red flat
//   green block  the ZORV flat under the one-time-pad message cipher
//   grey block   "DATA": XML fork = routing XML with every recipient,
//                data = green block
//   HTTPS block  "AUTH": XML fork = sign block of the grey flat, data = grey flat
//
// Routing XML (XML light, values unescaped but the subject, in Base64):
//   <M><C>key name.key year code</C><F>sender</F><R>reply-to</R>
//   <I>message id</I><TE>send date</TE>recipients<S>subject</S></M>
//   and <XS>extra XML</XS> behind it when an extra XML text is given.

#include "TypV2ErrorCode.h"
#include "message/RoutingLimits.h"

#include <cstdint>
#include <string>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2BlockCell;
class TypZorV2Signature;

// One attachment held in memory by the caller; an array of them ends at the
// first entry without content.
struct TypV2BlockPJ {
    const std::uint8_t* data;  // the bytes
    std::int32_t length;       // number of bytes
    const char* content;       // text written inside "<AT>"
};

class TypV2CryptoInterface {
public:
    static constexpr std::size_t kMessageIdSize = 1032;  // message id texts, with the zero byte
    static constexpr std::size_t kMaxKeyFolder = 2048;
    static constexpr std::uint64_t kMaxAttachment = 500000000;
    static constexpr std::int64_t kMaxDest = 100;
    static constexpr std::size_t kSignBlockCapacity = 16384;                             // red sign block output
    static constexpr std::uint64_t kMaxBlock = 1000000000;                               // largest block a reader takes
    static constexpr std::size_t kKeyFileNameSize = routinglimits::kMaxKeyFileName + 1;  // of the HTTPS reader
    static constexpr std::size_t kSignNameSize = 49;  // sign name output of the HTTPS reader
    static constexpr std::size_t kHexPasswordLength = 64;

    TypV2CryptoInterface() = default;
    virtual ~TypV2CryptoInterface() = default;
    TypV2CryptoInterface(const TypV2CryptoInterface&) = delete;
    TypV2CryptoInterface& operator=(const TypV2CryptoInterface&) = delete;

    // Set-up with the folder prefixes (ending in "/") of the user and master
    // key files and of the signature keys and certificates.
    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* cipherKeyFolder,
                                      const char* signatureKeyFolder);
    virtual TypV2ErrorCode Kill();
    // Always null: the creator is not handed out.
    virtual TypV2InstanceCreator* GetV2InstanceCreator();

    // Reading (texts and blocks handed out are malloc buffers of the caller's).
    virtual TypV2ErrorCode ExtractRoutageOnlyFromHTTPSBlock(const std::uint8_t* https, std::uint64_t length,
                                                            char** routing, char* keyFileName, char* signName,
                                                            char** authXml);
    virtual TypV2ErrorCode ExtractRoutageOnlyFromGrisBlock(const std::uint8_t* grey, std::uint64_t length,
                                                           char** routing);
    // Verifies the HTTPS block's signature of its grey block and gives the
    // routing XML, the key file name ("<C>", kKeyFileNameSize bytes), the sign
    // name (kSignNameSize bytes), the green block and the sign block. A block
    // signed by anyone but the routing's sender (the one "<F>" of its one
    // "<M>") gives kBadSignature, as does a routing that could name two.
    virtual TypV2ErrorCode ExtractVertFlatFromHTTPSBlock(const std::uint8_t* https, std::uint64_t length,
                                                         char** routing, char* keyFileName, char* signName,
                                                         std::uint8_t** green, std::uint64_t* greenLength,
                                                         char** authXml);
    // Decrypts a green block with the user key file keyFileName and gives the
    // red block tree (the caller kills and deletes it).
    virtual TypV2ErrorCode DeCrypterVertFlat(const std::uint8_t* green, std::uint64_t length, const char* keyFileName,
                                             const char* hexPassword, TypV2BlockCell** red);

    // Building: the whole message as an HTTPS block; messageId holds
    // kMessageIdSize bytes. The attachment array is not used.
    // What a builder builds, every reader opens and the mail conversion
    // turns into a mail. Before any key is read: a key name over
    // routinglimits::kMaxKeyName characters gives kBadName, a signer name
    // over kMaxSignerName kBadSignerName; a routing value (key name, signer
    // name, to, cc, bcc, reply-to, send date) that holds an element mark
    // ("<name>" or "</name>", the name of ASCII letters and digits), or an
    // extra XML with a mark of a routing element or of what the readers wrap
    // the routing in, gives kRoutingValue; a ready XML with such a mark of
    // "<M>", "<XS>", a wrapper or an element the builder writes itself ("<C>",
    // "<R>", "<I>", "<TE>", "<S>"), or one that does not name the signer as
    // the one "<F>" of the one "<M>", gives kReadyRouting; a subject over
    // kMaxSubject bytes gives kSubjectTooLong, one that the mail cannot cut
    // into encoded words (routinglimits::subjectCuts) kSubjectChunk, an
    // address of to, cc, bcc, reply-to or of the ready XML's "<D>" and "<CC>"
    // over kMaxAddress bytes other than blanks kAddressTooLong. A message id (GetIDMessage) over
    // kMaxMessageId characters gives kXmlTooLong before the key is read.
    virtual TypV2ErrorCode CrypterSigner(const char* keyName, const char* hexPassword, const char* signerName,
                                         char* signerPassPhrase, const char* to, const char* cc, const char* bcc,
                                         const char* replyTo, const char* subject, const char* sendDate,
                                         const char* readyXml, const char* text, const char* attachmentList,
                                         const TypV2BlockPJ* attachments, std::uint8_t** https,
                                         std::uint64_t* httpsLength, char* messageId);
    virtual TypV2ErrorCode CrypterSigner2(const char* keyName, const char* hexPassword, const char* signerName,
                                          char* signerPassPhrase, const char* to, const char* cc, const char* bcc,
                                          const char* replyTo, const char* subject, const char* sendDate,
                                          const char* readyXml, const char* text, const char* attachmentList,
                                          const TypV2BlockPJ* attachments, std::uint8_t** https,
                                          std::uint64_t* httpsLength, char* messageId, const char* extraXml);
    virtual void GetLastMessageID(char* out);
    virtual void SetSessionID(std::int64_t session);
    virtual TypV2ErrorCode DeCrypterVertFlatToVert(const std::uint8_t* green, std::uint64_t length,
                                                   const char* keyFileName, const char* hexPassword,
                                                   std::uint8_t** zorv, std::uint64_t* zorvLength);
    virtual TypV2ErrorCode LoadRedFromUncryptedVertFlat(const std::uint8_t* zorv, std::uint64_t length,
                                                        TypV2BlockCell** red);

    // Routing XML in a new malloc text: mode 0 the red form, mode 1 the grey
    // form; a non-empty ready XML replaces the sender and the recipients.
    virtual TypV2ErrorCode Low_GetBasicServiceXML(char** out, const char* keyName, const char* sender, const char* to,
                                                  const char* cc, const char* bcc, const char* replyTo,
                                                  const char* subject, const char* sendDate, const char* messageId,
                                                  std::int64_t mode, const char* readyXml, const char* extraXml,
                                                  const char* keyYearCode);
    // The grey form with the last message id.
    virtual TypV2ErrorCode GetBasicServiceXML(char** out, const char* keyName, const char* sender, const char* to,
                                              const char* cc, const char* bcc, const char* replyTo, const char* subject,
                                              const char* sendDate, const char* extraXml, const char* keyYearCode);
    // A new message id, then the red (or ready) form with it.
    virtual TypV2ErrorCode GetServiceXMLRoutage(char** out, const char* keyName, const char* sender, const char* to,
                                                const char* cc, const char* bcc, const char* replyTo,
                                                const char* subject, const char* sendDate, const char* readyXml,
                                                const char* extraXml, const char* keyYearCode);

    // Layers. The red flat and the blocks are malloc buffers of the
    // caller's; redSignBlock holds kSignBlockCapacity bytes.
    virtual TypV2ErrorCode GetRouge(TypZorV2Signature* signer, const char* keyName, const char* hexPassword,
                                    const char* sender, const char* signerPassPhrase, const char* to, const char* cc,
                                    const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
                                    const char* readyXml, const char* text, const char* attachmentList,
                                    const TypV2BlockPJ* attachments, std::uint8_t** redFlat, std::uint64_t* redLength,
                                    char* redSignBlock, std::int64_t mode, const char* extraXml);
    virtual TypV2ErrorCode GetRouge3(TypZorV2Signature* signer, const char* keyName, const char* hexPassword,
                                     const char* sender, const char* signerPassPhrase, const char* to, const char* cc,
                                     const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
                                     const char* readyXml, const char* text, const char* attachmentList,
                                     const TypV2BlockPJ* attachments, std::uint8_t** redFlat, std::uint64_t* redLength,
                                     char* redSignBlock, std::int64_t mode, const char* extraXml,
                                     const char* keyYearCode);
    virtual TypV2ErrorCode GetVert3(const char* keyName, const char* hexPassword, const char* redSignBlock,
                                    const std::uint8_t* redFlat, std::uint64_t length, std::uint8_t** green,
                                    std::uint64_t* greenLength, const char* keyYearCode);
    virtual TypV2ErrorCode GetVert(const char* keyName, const char* hexPassword, const char* redSignBlock,
                                   const std::uint8_t* redFlat, std::uint64_t length, std::uint8_t** green,
                                   std::uint64_t* greenLength);
    virtual TypV2ErrorCode GetGris(const char* keyName, const char* sender, const char* to, const char* cc,
                                   const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
                                   const std::uint8_t* green, std::uint64_t length, std::uint8_t** grey,
                                   std::uint64_t* greyLength, const char* extraXml);
    virtual TypV2ErrorCode GetGris3(const char* keyName, const char* sender, const char* to, const char* cc,
                                    const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
                                    const std::uint8_t* green, std::uint64_t length, std::uint8_t** grey,
                                    std::uint64_t* greyLength, const char* extraXml, const char* keyYearCode);
    virtual TypV2ErrorCode GetPourHTTPS(TypZorV2Signature* signer, const std::uint8_t* grey, std::uint64_t length,
                                        std::uint8_t** https, std::uint64_t* httpsLength);
    // Reads one attachment file and makes its attachment XML; the bytes are
    // a malloc buffer of the caller's.
    virtual TypV2ErrorCode GetDF(TypZorV2Signature* signer, const char* path, const char* displayName,
                                 std::uint8_t** data, std::uint64_t* length, std::string* xml);
    virtual std::uint64_t GetTailleMaxPJ();
    virtual std::int64_t GetTailleMaxDest();
    // out holds kMessageIdSize bytes. The base form leaves it empty when
    // the random source gave no session number or time stamp.
    virtual void GetIDMessage(char* out, const char* sender, const char* to, const char* cc, const char* bcc,
                              const char* subject);
    virtual TypV2ErrorCode GetGrisWithReadyXML(const char* keyName, const char* routingXml, const std::uint8_t* green,
                                               std::uint64_t length, std::uint8_t** grey, std::uint64_t* greyLength);
    virtual TypV2ErrorCode SIGNpjAndGetXml(TypZorV2Signature* signer, const char* content, const std::uint8_t* data,
                                           std::uint64_t length, std::string* xml);

    // As CrypterSigner2, giving the grey block.
    TypV2ErrorCode CrypterSignerGris(const char* keyName, const char* hexPassword, const char* signerName,
                                     char* signerPassPhrase, const char* to, const char* cc, const char* bcc,
                                     const char* replyTo, const char* subject, const char* sendDate,
                                     const char* readyXml, const char* text, const char* attachmentList,
                                     const TypV2BlockPJ* attachments, std::uint8_t** grey, std::uint64_t* greyLength,
                                     char* messageId, const char* extraXml);
    TypV2ErrorCode ExtractVertFromGrisBlock(const std::uint8_t* grey, std::uint64_t length, char** routing,
                                            std::uint8_t** green, std::uint64_t* greenLength);
    // The red block tree opened from a grey block names no sender ("<F>" of
    // its "ROUT" block) but the one of the grey routing XML, which the HTTPS
    // reader holds to the signer: kOk, otherwise kBadSignature, as for a
    // routing XML (grey or red) that could name two senders (more than one
    // "<M>", more than one "<F>" in it, or an "<F>" outside it).
    TypV2ErrorCode CheckRedSender(const char* greyRouting, TypV2BlockCell* red);

protected:
    TypV2Utils* utils() { return utils_; }

private:
    TypV2ErrorCode buildMessage(bool https, const char* keyName, const char* hexPassword, const char* signerName,
                                char* signerPassPhrase, const char* to, const char* cc, const char* bcc,
                                const char* replyTo, const char* subject, const char* sendDate, const char* readyXml,
                                const char* text, const char* attachmentList, std::uint8_t** out,
                                std::uint64_t* outLength, char* messageId, const char* extraXml);
    TypV2ErrorCode addAttachmentsFromList(TypV2BlockCell* red, TypZorV2Signature* signer, const char* list);
    TypV2ErrorCode addAttachmentsFromArray(TypV2BlockCell* red, TypZorV2Signature* signer,
                                           const TypV2BlockPJ* attachments);
    TypV2ErrorCode addFileAttachment(TypV2BlockCell* red, TypZorV2Signature* signer, const char* path,
                                     const char* displayName);
    // A leaf block name + forks, flattened into a new buffer.
    TypV2ErrorCode flatLeaf(const char* name, const char* xml, const std::uint8_t* data, std::uint64_t length,
                            std::uint8_t** out, std::uint64_t* outLength);
    TypV2ErrorCode loadBlock(const std::uint8_t* flat, std::uint64_t length, TypV2BlockCell** block);
    // The sender a routing XML names (named tells whether it names one);
    // false for a routing that could name two.
    static bool routingSender(const char* routing, std::string& sender, bool& named);
    // The builders' check of what goes into the routing (see the builders).
    static TypV2ErrorCode checkRoutingInput(const char* keyName, const char* signerName, const char* to, const char* cc,
                                            const char* bcc, const char* replyTo, const char* subject,
                                            const char* sendDate, const char* readyXml, const char* extraXml);
    // True when the user of the verified sign name is the routing's "<F>".
    bool signedBySender(const char* routing, const char* signName);
    TypV2ErrorCode redFromZorvFlat(const std::uint8_t* zorv, std::uint64_t length, TypV2BlockCell** red);
    TypV2ErrorCode decryptGreen(const std::uint8_t* green, std::uint64_t length, const char* keyFileName,
                                const char* hexPassword, std::uint8_t** zorv, std::int64_t* zorvLength);

    char lastMessageId_[kMessageIdSize] = {0};
    std::int64_t session_ = 0;
    bool sessionDrawn_ = false;  // false while the random source gave no session number
    // Why the base GetIDMessage made no id: kRandom or kMemory.
    TypV2ErrorCode idFailure_ = ZorErr::kMemory;
    TypV2InstanceCreator* creator_ = nullptr;
    TypV2Utils* utils_ = nullptr;
    char cipherKeyFolder_[kMaxKeyFolder + 1] = {0};
    char signatureKeyFolder_[kMaxKeyFolder + 1] = {0};
};

// The message object of the Unix creators: message ids are the SHA-1 digest
// of sender, recipients, subject and the time, in hexadecimal, "-" and the
// nanoseconds of that time.
class TypV2CryptoInterfaceUnix : public TypV2CryptoInterface {
public:
    void GetIDMessage(char* out, const char* sender, const char* to, const char* cc, const char* bcc,
                      const char* subject) override;
};
