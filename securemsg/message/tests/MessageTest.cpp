// Whole messages: built through the builders and the plain functions with key
// files and a signer made for the suite, then read back; the builders' argument
// checks, the attachment lists, and damaged or foreign layers.

#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "core/TypV2Utils.h"
#include "keys/TypKeyUtils.h"
#include "keys/tests/KeyFileWriter.h"
#include "tests/MailReader.h"
#include "tests/MessageTestKeys.h"
#include "message/TypV2CryptoInterface.h"
#include "securemsg.h"
#include "signature/TypZorV2Signature.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;
using namespace messagetest;

namespace {

std::string valueOf(const std::string& xml, const char* tag, int occurrence = 1) {
    TypV2Utils utils;
    std::string out(xml.size() + 1, '\0');
    if (utils.ExtractSmallValueFromXMLLight(xml.c_str(), tag, occurrence, out.data(), 0, 0) != 0) return "<none>";
    return out.c_str();
}

// Owns one buffer that a library builder allocates and hands back through its data and length
// out-parameters. The destructor releases it with std::free, so tests never free it themselves.
// Both fields start empty, which lets a test check that a refused call left the data pointer null.
struct Bytes {
    std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    ~Bytes() { std::free(data); }
    // Copies exactly length bytes, so zero bytes inside a block survive when the block is written
    // to a file or compared.
    std::string str() const { return std::string(reinterpret_cast<const char*>(data), length); }
};

// Returns either the XML fork (xml true) or the text decoded from the data fork of a block. The
// library allocates the text, and it is copied here and released with std::free. A null result
// becomes an empty string, so comparisons never touch a null pointer.
std::string forkText(TypV2BlockCell* block, bool xml) {
    char* text = nullptr;
    if (xml)
        block->GetXMLForkCopy(&text);
    else
        block->GetTextFromData(&text);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

// Fixture for this suite: one signer key pair made once for the whole suite, and for each test a
// fresh folder holding copies of the signer files, a user key file and a master key file, with a
// TypV2CryptoInterface initialised on that folder. build and openGrey wrap the member builders and
// the grey reader with the suite's fixed names and pass phrases.
class Message : public ::testing::Test {
protected:
    // The signer's RSA key (PEM under its pass phrase) and certificate.
    static void SetUpTestSuite() {
        // The folder lives until TearDownTestSuite, so every test copies from the same key pair
        // instead of running openssl again.
        keys = new TempFolder;
        // The files are named from kSigner, the letter z and the certificate year code; the
        // readers report a sign name of this same form.
        const std::string name = std::string(kSigner) + ".z." + yearCode(true);
        // The key is written in the traditional PEM form, DES3-encrypted under the pass phrase the
        // builders end up with after normalising kSignerPass. The certificate is self-signed for
        // two days. All openssl output is discarded, so only the exit status counts.
        const std::string script =
            "cd '" + keys->folder() + "' && openssl genrsa -traditional -des3 -passout pass:'s_m pass' -out " + name +
            ".key 1024 && openssl req -new -x509 -key " + name +
            ".key -passin pass:'s_m pass' -subj /CN=sam -days 2 -out " + name + ".pem >/dev/null 2>&1";
        // A failure is only recorded here; SetUp asserts it, so each test then fails with the
        // message given there.
        ready = std::system(script.c_str()) == 0;
    }
    static void TearDownTestSuite() { delete keys; }

    void SetUp() override {
        ASSERT_TRUE(ready) << "openssl could not make the signer's key";
        // Each test gets its own copies of the signer key and certificate, so a test that
        // overwrites its certificate, as RoutingReaderFragments does, leaves the suite's originals
        // for the tests after it.
        for (const char* extension : {".key", ".pem"}) {
            const std::string name = std::string(kSigner) + ".z." + yearCode(true) + extension;
            writeFile(dir.file(name), readFile(keys->file(name)));
        }
        // The user key file is named kKeyName plus the other year code, the same name the
        // routing's "<C>" element carries in the tests below.
        keyfile::writeUserKey(dir.file(std::string(kKeyName) + "." + yearCode(false)), hexPassword, 65536, 8192);
        keyfile::writeMasterKey(dir.file("Master." + yearCode(false)), 65536);
        // Both folder arguments point at the test folder, which then holds keys, certificates and
        // outputs alike. A non-zero result stops the test before it uses an uninitialised object.
        ASSERT_EQ(message.InitCreate(&creator, folder().c_str(), folder().c_str()), 0);
    }
    // Kill releases what InitCreate set up and runs after every test, including one that failed an
    // assertion.
    void TearDown() override { message.Kill(); }

    std::string folder() const { return dir.folder(); }

    // CrypterSigner2 or CrypterSignerGris with the suite's keys.
    TypV2ErrorCode build(bool https, const char* text, const char* list, Bytes& out, std::string* id = nullptr,
                         const char* bcc = "carol@z.fr") {
        // The builders normalise the signer pass phrase in place (PlainFileFunctionsRoundTrip
        // checks this), so a writable copy is passed and kSignerPass itself stays unchanged
        // between calls.
        std::string pass = kSignerPass;
        // Zero-filled, so the id copied out below is empty when the builder writes none.
        char messageId[TypV2CryptoInterface::kMessageIdSize] = {0};
        // Both builders take the same arguments: a fixed recipient, an empty cc, the given bcc, no
        // reply-to, a fixed subject and send date, and no ready routing or extra XML.
        // CrypterSigner2 returns the signed HTTPS block and CrypterSignerGris the grey block.
        TypV2ErrorCode result =
            https ? message.CrypterSigner2(kKeyName, hexPassword.c_str(), kSigner, pass.data(), "bob@x.fr", "", bcc,
                                           nullptr, "Objet", "2026-03-05 10:00:00", nullptr, text, list, nullptr,
                                           &out.data, &out.length, messageId, nullptr)
                  : message.CrypterSignerGris(kKeyName, hexPassword.c_str(), kSigner, pass.data(), "bob@x.fr", "", bcc,
                                              nullptr, "Objet", "2026-03-05 10:00:00", nullptr, text, list, nullptr,
                                              &out.data, &out.length, messageId, nullptr);
        // Copied whatever the result, so a caller sees what the builder left in the buffer even
        // after a refusal.
        if (id != nullptr) *id = messageId;
        return result;
    }

    // The red block tree of a grey block.
    TypV2ErrorCode openGrey(const Bytes& grey, BlockTree& red, std::string* routing = nullptr) {
        char* xml = nullptr;
        Bytes green;
        // Splits the grey block into its routing XML and the still-encrypted green block.
        TypV2ErrorCode result =
            message.ExtractVertFromGrisBlock(grey.data, grey.length, &xml, &green.data, &green.length);
        // The routing is copied before the library's string is freed, even when the extraction
        // failed, as long as some XML came back.
        if (routing != nullptr && xml != nullptr) *routing = xml;
        std::free(xml);
        // On failure red is left untouched and no decryption is attempted.
        if (result != 0) return result;
        TypV2BlockCell* tree = nullptr;
        // Decrypts the green block with the user key file named as in SetUp and the hex password.
        // The key file name is a plain name with no folder, as ReaderRefusesWhatItCannotTrust
        // requires.
        result =
            message.DeCrypterVertFlat(green.data, green.length, (std::string(kKeyName) + "." + yearCode(false)).c_str(),
                                      hexPassword.c_str(), &tree);
        // The tree is handed to the caller's BlockTree whatever the result, so whatever came back
        // is still owned and released.
        red.reset(tree);
        return result;
    }

    // Shared by all tests of the suite: the folder with the generated signer files, and whether
    // openssl succeeded.
    static inline TempFolder* keys = nullptr;
    static inline bool ready = false;
    // A fresh folder for each test, made together with the fixture object.
    TempFolder dir;
    // The key pass phrase turned into the hex password that the member builders, the file
    // functions and the decrypting readers take; the in-memory functions take kKeyPass itself
    // instead.
    std::string hexPassword = hexPasswordOf(kKeyPass);
    // creator supplies block cells and signature objects; message is the object under test, set up
    // in SetUp and killed in TearDown.
    TypV2InstanceCreatorRorozorizaravUnix creator;
    TypV2CryptoInterface message;
};

TEST_F(Message, GreyBlockRoundTrip) {
    // Seven bytes including a zero byte, so the round trip shows that binary attachment content
    // comes back whole.
    writeFile(dir.file("rapport.pdf"), std::string("%PDF\0\x01\x02", 7));
    writeFile(dir.file("note.txt"), "note");
    // The plain list form: file paths joined by '|', in the order the PJ blocks must come back.
    const std::string list = dir.file("rapport.pdf") + "|" + dir.file("note.txt");
    Bytes grey;
    std::string id;
    // Text with a line feed and non-ASCII letters, to show that the TEXT block returns it byte for
    // byte.
    ASSERT_EQ(build(false, "Bonjour Bob,\nà bientôt.", list.c_str(), grey, &id), 0);
    // The message id begins with "Msam[", the signer's name inside the id.
    EXPECT_EQ(id.rfind("Msam[", 0), 0u) << id;

    BlockTree red;
    std::string greyRouting;
    ASSERT_EQ(openGrey(grey, red, &greyRouting), 0);
    // The grey routing lists the recipient and the blind copy together in "<D>", joined by a
    // comma. The red routing, checked below, holds the recipient only.
    EXPECT_EQ(valueOf(greyRouting, "D"), "bob@x.fr,carol@z.fr");
    EXPECT_EQ(valueOf(greyRouting, "I"), id);
    // "<C>" names the user key file that opens the green block.
    EXPECT_EQ(valueOf(greyRouting, "C"), std::string(kKeyName) + "." + yearCode(false));

    // Big enough for the four-letter block names read here, with their terminating zero.
    char name[6];
    red->GetBlockName(name);
    EXPECT_STREQ(name, "RED");
    // ROUT is the red block's routing sub-block, read through its XML fork.
    TypV2BlockCell* rout = red->FindSubBlock("ROUT");
    ASSERT_NE(rout, nullptr);
    const std::string redRouting = forkText(rout, true);
    EXPECT_EQ(valueOf(redRouting, "I"), id);
    EXPECT_EQ(valueOf(redRouting, "D"), "bob@x.fr");
    EXPECT_EQ(redRouting.find("carol"), std::string::npos) << "blind copies stay out of the red block";
    // The subject is stored Base64-encoded in "<S>".
    EXPECT_EQ(valueOf(redRouting, "S"), base64("Objet"));

    TypV2BlockCell* text = red->FindSubBlock("TEXT");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(forkText(text, false), "Bonjour Bob,\nà bientôt.");
    // The TEXT block's XML fork begins with a sign block naming the signer's sign name, the same
    // name the suite's key files carry.
    EXPECT_EQ(forkText(text, true).rfind("<SIGN><N>sam.z." + yearCode(true) + "</N>\n<S>", 0), 0u);

    std::vector<std::string> names, contents;
    // The attachments follow TEXT as its next blocks. Each must be a PJ block with its Base64 file
    // name in "<N>" and the file bytes in its data fork.
    for (TypV2BlockCell* block = text->GetNextBlock(); block != nullptr; block = block->GetNextBlock()) {
        block->GetBlockName(name);
        EXPECT_STREQ(name, "PJ");
        names.push_back(valueOf(forkText(block, true), "N"));
        contents.emplace_back(reinterpret_cast<const char*>(block->GetDataForkPtr()), block->GetDataForkLen());
    }
    EXPECT_EQ(names, (std::vector<std::string>{base64("rapport.pdf"), base64("note.txt")}));
    EXPECT_EQ(contents, (std::vector<std::string>{std::string("%PDF\0\x01\x02", 7), "note"}));
}

TEST_F(Message, HttpsBlockIsVerified) {
    Bytes https;
    std::string id;
    // An empty list, so the HTTPS block carries text only.
    ASSERT_EQ(build(true, "Salut", "", https, &id), 0);
    char* routing = nullptr;
    char* auth = nullptr;
    // Fixed-size outputs for the key file name and the sign name; the reader fills both when they
    // are given.
    char keyFile[TypV2CryptoInterface::kKeyFileNameSize] = {0};
    char signName[TypV2CryptoInterface::kSignNameSize] = {0};
    Bytes green;
    // Checks the signature over the grey part, then returns the routing, the key file name taken
    // from the routing and the green block. auth receives the signature text.
    ASSERT_EQ(message.ExtractVertFlatFromHTTPSBlock(https.data, https.length, &routing, keyFile, signName, &green.data,
                                                    &green.length, &auth),
              0);
    EXPECT_EQ(std::string(keyFile), std::string(kKeyName) + "." + yearCode(false));
    EXPECT_EQ(std::string(signName), "sam.z." + yearCode(true));
    EXPECT_EQ(valueOf(routing, "I"), id);
    EXPECT_GT(green.length, 72u);
    std::free(routing);
    std::free(auth);

    // The grey part changed after signing, with a new flat digest trailer:
    // the signature check refuses it, the sign block still comes out.
    BlockTree block(creator.newTypV2BlockCell());
    // A separate block cell loads the HTTPS block, so its data fork, the signed grey part, can be
    // changed in place.
    EXPECT_EQ(block->InitCreate(&creator), 0);
    ASSERT_EQ(block->LoadFlatData(https.data, https.length), 0);
    // Flipping the lowest bit of one byte changes the signed content without changing the block's
    // layout.
    block->GetDataForkPtr()[30] ^= 1;
    Bytes forged;
    // GetFlatData serialises the altered tree again, so the block is well formed and only the
    // signature check can tell the difference.
    ASSERT_EQ(block->GetFlatData(&forged.data, &forged.length, nullptr), 0);
    // A marker the reader must overwrite, showing that it reports the signer even when it refuses
    // the block.
    std::strcpy(signName, "junk");
    Bytes noGreen;
    EXPECT_EQ(message.ExtractVertFlatFromHTTPSBlock(forged.data, forged.length, &routing, keyFile, signName,
                                                    &noGreen.data, &noGreen.length, &auth),
              ZorErr::kBadSignature);
    // On refusal the routing and green outputs stay null, while the signature text and the sign
    // name are still handed out, so a caller can report who signed.
    EXPECT_EQ(routing, nullptr);
    EXPECT_EQ(noGreen.data, nullptr);
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(std::string(signName), "sam.z." + yearCode(true));
    std::free(auth);
}

TEST_F(Message, RoutingReaderFragments) {
    Bytes https;
    // A null attachment list is accepted just like the empty string used elsewhere.
    ASSERT_EQ(build(true, "Salut", nullptr, https), 0);
    // The plain function reads the block from a file, so the block is written to the test folder
    // first.
    writeFile(dir.file("message.https"), https.str());
    char* routing = nullptr;
    char* auth = nullptr;
    // The member reader's routing and signature text make up the exact output the plain function
    // must print.
    ASSERT_EQ(message.ExtractRoutageOnlyFromHTTPSBlock(https.data, https.length, &routing, nullptr, nullptr, &auth), 0);
    const std::string expected = std::string("<ERRCODE>0</ERRCODE><RESULT>") + routing + "</RESULT><SIGNATUREBLANC>" +
                                 auth + "</SIGNATUREBLANC>";
    std::free(routing);
    std::free(auth);

    // The plain function writes its result to standard output, which gtest captures. With the
    // fourth argument 1 it prints RESULT and SIGNATUREBLANC after the code.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("message.https").c_str(), 0, folder().c_str(), 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    testing::internal::CaptureStdout();
    // A missing block file returns kOpen and prints nothing but the ERRCODE element.
    EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("missing").c_str(), 0, folder().c_str(), 1, 0),
              ZorErr::kOpen);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<ERRCODE>-9</ERRCODE>");

    // Signed by someone whose certificate says otherwise: no RESULT.
    std::string other = https.str();
    // The per-test copy of the signer's certificate is replaced by a fresh self-signed one for
    // another key, so the block's signature no longer matches the certificate the reader loads.
    const std::string pem = dir.file("sam.z." + yearCode(true) + ".pem");
    const std::string script = "cd '" + folder() +
                               "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout other.key "
                               "-subj /CN=other -days 2 -out '" +
                               pem + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(script.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("message.https").c_str(), 0, folder().c_str(), 1, 0),
              ZorErr::kBadSignature);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The refusal still prints the signature text after the code, but never RESULT.
    EXPECT_EQ(printed.rfind("<ERRCODE>-68</ERRCODE><SIGNATUREBLANC><SIGN>", 0), 0u) << printed;
    EXPECT_EQ(printed.find("<RESULT>"), std::string::npos);

    // A key folder path of 2048 characters is refused with kXmlTooLong.
    const std::string tooLong(2048, 'k');
    EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("message.https").c_str(), 0, tooLong.c_str(), 1, 0),
              ZorErr::kXmlTooLong);
}

TEST_F(Message, PlainFileFunctionsRoundTrip) {
    writeFile(dir.file("text.txt"), "Le texte du message");
    const std::string greyPath = dir.file("out.grey");
    std::string pass = kSignerPass;
    // Pre-filled, so the check below shows the builder wrote the new id over it.
    char id[TypV2CryptoInterface::kMessageIdSize] = "junk";
    // The second argument is the attachment list, empty here. A null cc and a null reply-to are
    // accepted, and the blind copy is given on its own.
    ASSERT_EQ(Zor2Crypterfilegris(dir.file("text.txt").c_str(), "", kKeyName, kSigner, hexPassword.c_str(), pass.data(),
                                  folder().c_str(), "bob@x.fr", nullptr, "hidden@z.fr", nullptr, "Objet",
                                  "2026-03-05 10:00:00", nullptr, greyPath.c_str(), id, 0),
              0);
    EXPECT_EQ(pass, "s_m pass") << "the signer pass phrase is normalised in place";
    EXPECT_EQ(std::string(id).rfind("Msam[", 0), 0u);

    char* routing = nullptr;
    testing::internal::CaptureStdout();
    // With the fourth argument 0 only the code is printed. The routing comes back through the
    // pointer and is released with the library's own free function.
    ASSERT_EQ(Zor2ExtractRoutageOnlyFromGrisBlock(greyPath.c_str(), 0, &routing, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<ERRCODE>0</ERRCODE>");
    ASSERT_NE(routing, nullptr);
    // The grey routing lists the blind copy after the recipient.
    EXPECT_EQ(valueOf(routing, "D"), "bob@x.fr,hidden@z.fr");
    EXPECT_EQ(valueOf(routing, "I"), id);
    Zorv2FreeNativePtrStr(&routing);

    TypV2BlockCell* red = nullptr;
    // Decrypts the grey block file with the key folder and the hex password, returning a red tree
    // for the caller to own.
    ASSERT_EQ(Zor2DecrypterfileGris(greyPath.c_str(), folder().c_str(), hexPassword.c_str(), &red), 0);
    BlockTree owner(red);
    EXPECT_EQ(forkText(red->FindSubBlock("TEXT"), false), "Le texte du message");
    EXPECT_EQ(red->FindSubBlock("PJ"), nullptr);
    // The decrypted tree turns into a mail, which consumes it.
    char* mail = nullptr;
    // Ownership passes to the converter, and release keeps BlockTree from freeing the tree a
    // second time.
    ASSERT_EQ(Zor2ConvertRedBlockToEml(owner.release(), &mail), 0);
    ASSERT_NE(mail, nullptr);
    // The mail header line carries the same id the builder returned, ended by CR LF.
    EXPECT_NE(std::string(mail).find(std::string("X-ZorvanelV2MessageID: ") + id + "\r\n"), std::string::npos) << mail;
    Zorv2FreeNativePtrStr(&mail);

    // Without a text path, a message needs an attachment list; with one it
    // has no TEXT block.
    writeFile(dir.file("a.bin"), "A");
    // Reset, because the previous call normalised the copy in place.
    pass = kSignerPass;
    // A null text path, a single path as the list, null cc, bcc and reply-to, and a null id output
    // are all accepted.
    ASSERT_EQ(Zor2Crypterfilegris(nullptr, dir.file("a.bin").c_str(), kKeyName, kSigner, hexPassword.c_str(),
                                  pass.data(), folder().c_str(), "bob@x.fr", nullptr, nullptr, nullptr, "Objet",
                                  "2026-03-05 10:00:00", nullptr, greyPath.c_str(), nullptr, 0),
              0);
    ASSERT_EQ(Zor2DecrypterfileGris(greyPath.c_str(), folder().c_str(), hexPassword.c_str(), &red), 0);
    // The first tree was taken by the converter, so reset only adopts the second one.
    owner.reset(red);
    EXPECT_EQ(red->FindSubBlock("TEXT"), nullptr);
    ASSERT_NE(red->FindSubBlock("PJ"), nullptr);

    // The hex password of another pass phrase fails the key integrity check, and the output tree
    // is set to null.
    EXPECT_EQ(Zor2DecrypterfileGris(greyPath.c_str(), folder().c_str(), hexPasswordOf("wrong").c_str(), &red),
              ZorErr::kKeyIntegrity);
    EXPECT_EQ(red, nullptr);
}

// The file builders build exactly what they were named, or nothing: a text
// or an attachment list that cannot be read whole fails the call, and no
// block file is written.
TEST_F(Message, FileBuildersLoseNothingSilently) {
    writeFile(dir.file("a.bin"), "A");
    // Twelve bytes with a zero byte in the middle, a text that a C string would cut short.
    writeFile(dir.file("zero.txt"), std::string("before\0after", 12));
    writeFile(dir.file("empty.txt"), "");
    std::filesystem::create_directory(dir.file("folder"));
    // Builds one list element: the Base64 path in "<NP>" and the Base64 display name in "<NA>",
    // inside a PJZor2V2 element.
    auto entry = [&](const std::string& path, const std::string& name) {
        return "<PJZor2V2><NP>" + base64(path) + "</NP><NA>" + base64(name) + "</NA></PJZor2V2>";
    };
    std::string lowerCase = entry(dir.file("a.bin"), "a.bin");
    // Lowers both tags of an otherwise valid element. Each replacement overwrites exactly the
    // tag's length, in place.
    for (const char* tag : {"<PJZor2V2>", "</PJZor2V2>"}) {
        std::string lower = tag;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lowerCase.replace(lowerCase.find(tag), lower.size(), lower);
    }
    // A valid element, then a second whose closing tag is pushed past 6144 characters by blank
    // padding.
    const std::string overLong = entry(dir.file("a.bin"), "a.bin") + "<PJZor2V2><NP>" + base64(dir.file("a.bin")) +
                                 "</NP><NA>" + base64("b") + "</NA>" + std::string(6144, ' ') + "</PJZor2V2>";
    // The second element opens and closes with tags whose first two letters are lower case.
    const std::string mixedCase = entry(dir.file("a.bin"), "a.bin") + "<pjZor2V2><NP>" + base64(dir.file("a.bin")) +
                                  "</NP><NA>" + base64("b") + "</NA></pjZor2V2>";
    const std::string missing = dir.file("missing.txt"), folderPath = dir.file("folder"), zero = dir.file("zero.txt"),
                      empty = dir.file("empty.txt"), a = dir.file("a.bin");
    // Two elements naming the same file under two display names; each becomes its own attachment.
    const std::string twoEntries = entry(a, "x") + entry(a, "y");
    struct Row {
        const char* name;
        const char* textPath;
        const char* list;
        TypV2ErrorCode expected;
        const char* text;  // the TEXT block of the built message, or null for none
        // The number of PJ blocks the red block must hold.
        int attachments;
    } rows[] = {
        {"text file missing", missing.c_str(), nullptr, ZorErr::kOpen, nullptr, 0},
        {"text file missing, with a list", missing.c_str(), a.c_str(), ZorErr::kOpen, nullptr, 0},
        {"text path is a folder", folderPath.c_str(), a.c_str(), ZorErr::kOpen, nullptr, 0},
        {"text with a zero byte", zero.c_str(), nullptr, ZorErr::kTextHasZeroByte, nullptr, 0},
        {"list in lower-case tags", nullptr, lowerCase.c_str(), ZorErr::kBadAttachmentEntry, nullptr, 0},
        {"list element in mixed case", nullptr, mixedCase.c_str(), ZorErr::kBadAttachmentEntry, nullptr, 0},
        {"list element over 6144 characters", nullptr, overLong.c_str(), ZorErr::kBadAttachmentEntry, nullptr, 0},
        {"no text path and no list", nullptr, nullptr, ZorErr::kNoContent, nullptr, 0},
        {"empty text path and a list", "", a.c_str(), 0, nullptr, 1},
        {"empty text file", empty.c_str(), nullptr, 0, "", 0},
        {"list form read whole", empty.c_str(), twoEntries.c_str(), 0, "", 2},
    };
    // Each row runs through both file builders. Only the grey output is opened afterwards, since
    // Zor2DecrypterfileGris reads grey blocks.
    for (const Row& row : rows) {
        for (bool https : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (https ? " (HTTPS)" : " (grey)"));
            const std::string out = dir.file("out.block");
            // Removed first, so a file left by an earlier row cannot pass as written by this one.
            std::filesystem::remove(out);
            std::string pass = kSignerPass;
            // A sentinel that any refusal must clear to an empty string.
            char id[TypV2CryptoInterface::kMessageIdSize] = "unchanged";
            // Both functions share one signature, so either one fits the same variable.
            const auto builder = https ? Zor2Crypterfile : Zor2Crypterfilegris;
            ASSERT_EQ(builder(row.textPath, row.list, kKeyName, kSigner, hexPassword.c_str(), pass.data(),
                              folder().c_str(), "bob@x.fr", nullptr, nullptr, nullptr, "Objet", "2026-03-05 10:00:00",
                              nullptr, out.c_str(), id, 0),
                      row.expected);
            // A refusal must leave no output file and an empty id.
            if (row.expected != 0) {
                EXPECT_FALSE(fileExists(out));
                EXPECT_STREQ(id, "");
                continue;
            }
            // An HTTPS output is only checked for having been built.
            if (https) continue;
            TypV2BlockCell* red = nullptr;
            ASSERT_EQ(Zor2DecrypterfileGris(out.c_str(), folder().c_str(), hexPassword.c_str(), &red), 0);
            BlockTree owner(red);
            TypV2BlockCell* text = red->FindSubBlock("TEXT");
            ASSERT_EQ(text != nullptr, row.text != nullptr);
            if (text != nullptr) {
                EXPECT_EQ(forkText(text, false), row.text);
            }
            int attachments = 0;
            // Counts the PJ blocks among all of the red block's children; the name test skips ROUT
            // and TEXT.
            for (TypV2BlockCell* block = red->GetSubBlock(); block != nullptr; block = block->GetNextBlock()) {
                char name[6];
                block->GetBlockName(name);
                attachments += std::strcmp(name, "PJ") == 0;
            }
            EXPECT_EQ(attachments, row.attachments);
        }
    }
}

// The HTTPS reader takes a block only from the sender its routing names: a
// validly signed block whose "<F>" is someone else's name is a forgery, and
// so is a routing that could name two senders (readers that take the first
// "<F>" of the first "<M>" and readers that take another would see different
// ones).
TEST_F(Message, HttpsReaderRefusesAForgedSender) {
    // A signature object on the signer's files in the test folder, used to sign hand-made grey
    // blocks.
    LibraryObject<TypZorV2Signature> signer(creator.newTypZorV2Signature());
    std::string pass = kSignerPass;
    ASSERT_EQ(signer->InitCreate(&creator, kSigner, folder().c_str(), pass.data()), 0);
    // Arbitrary green bytes: this reader checks the signature and the routing and never decrypts
    // the green block.
    const std::uint8_t green[4] = {9, 9, 9, 9};
    const std::string signName = "sam.z." + yearCode(true);
    // A routing element with the key file name and the given content.
    const auto m = [&](const std::string& inside) {
        return "<M><C>alice." + yearCode(false) + "</C>" + inside + "</M>";
    };
    struct Row {
        const char* name;
        std::string routing;
        TypV2ErrorCode expected;
    } rows[] = {
        {"signed by its sender", m("<F>sam</F>"), 0},
        {"another sender", m("<F>alice</F>"), ZorErr::kBadSignature},
        {"sender in another case", m("<F>Sam</F>"), ZorErr::kBadSignature},
        {"sign name as sender", m("<F>" + signName + "</F>"), ZorErr::kBadSignature},
        {"longer name", m("<F>samuel</F>"), ZorErr::kBadSignature},
        {"empty sender", m("<F></F>"), ZorErr::kBadSignature},
        {"no sender", m("<R>sam</R>"), ZorErr::kBadSignature},
        {"sender only in a second M", m("") + "<M><F>sam</F></M>", ZorErr::kBadSignature},
        {"second sender in M", m("<F>sam</F><F>alice</F>"), ZorErr::kBadSignature},
        {"second sender not closed", m("<F>sam</F><F>alice"), ZorErr::kBadSignature},
        {"second M naming another", m("<F>sam</F>") + "<M><F>alice</F></M>", ZorErr::kBadSignature},
        {"second M naming the signer again", m("<F>sam</F>") + m("<F>sam</F>"), ZorErr::kBadSignature},
        {"second M naming no sender", m("<F>sam</F>") + "<M><D>x@y.fr</D></M>", ZorErr::kBadSignature},
        {"another sender behind M", m("<F>sam</F>") + "<F>alice</F>", ZorErr::kBadSignature},
        {"another sender before M", "<F>alice</F>" + m("<F>sam</F>"), ZorErr::kBadSignature},
        {"sender closed outside M", m("<F>sam") + "</F>", ZorErr::kBadSignature},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes grey, https;
        // Wraps the row's routing verbatim around the four bytes and signs the grey block into an
        // HTTPS block. The signature is genuine in every row, so only the routing decides the
        // outcome.
        ASSERT_EQ(message.GetGrisWithReadyXML("", row.routing.c_str(), green, 4, &grey.data, &grey.length), 0);
        ASSERT_EQ(message.GetPourHTTPS(signer.get(), grey.data, grey.length, &https.data, &https.length), 0);
        char* routing = nullptr;
        char* auth = nullptr;
        char keyFile[TypV2CryptoInterface::kKeyFileNameSize] = {0};
        char foundSign[TypV2CryptoInterface::kSignNameSize] = {0};
        Bytes out;
        EXPECT_EQ(message.ExtractVertFlatFromHTTPSBlock(https.data, https.length, &routing, keyFile, foundSign,
                                                        &out.data, &out.length, &auth),
                  row.expected);
        EXPECT_EQ(std::string(foundSign), signName) << "the real signer is named either way";
        // The routing and the green block come out only when the block is accepted.
        EXPECT_EQ(routing != nullptr, row.expected == 0);
        EXPECT_EQ(out.data != nullptr, row.expected == 0);
        std::free(routing);
        std::free(auth);

        // The plain routing reader prints the refusal and no RESULT.
        writeFile(dir.file("forged.https"), https.str());
        // The plain reader gets the same block from a file and must return the same code and print
        // it as the ERRCODE.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("forged.https").c_str(), 0, folder().c_str(), 1, 0),
                  row.expected);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("<ERRCODE>" + std::to_string(row.expected) + "</ERRCODE>", 0), 0u) << printed;
        EXPECT_EQ(printed.find("<RESULT>") != std::string::npos, row.expected == 0);
    }
}

// The red routing XML, sealed inside the green block, is the one the mail
// and the host programs take the sender from. A gateway that verified the
// HTTPS block (signer and grey "<F>" agree) and opens its grey block gets the
// red block tree only when neither routing could name two senders and the
// red one names the grey one's, or none (then the mail's From line is the
// reply-to, the sender's own choice). The blocks are sealed layer by layer,
// as a builder that checks nothing would seal them.
TEST_F(Message, GreyReadersHoldTheRedSenderToTheGreyOne) {
    // The same signer for every row, so the HTTPS layer is always signed by the one key whose name
    // the grey routing gives.
    LibraryObject<TypZorV2Signature> signer(creator.newTypZorV2Signature());
    std::string pass = kSignerPass;
    ASSERT_EQ(signer->InitCreate(&creator, kSigner, folder().c_str(), pass.data()), 0);
    const char* date = "2026-03-05 10:00:00";
    // The user key file name the builder writes into "<C>"; the replacement grey routings carry it
    // too.
    const std::string keyFile = std::string(kKeyName) + "." + yearCode(false);
    struct Row {
        const char* name;
        std::optional<std::string> readyXml;     // replaces the red routing's sender and recipients
        std::optional<std::string> greyRouting;  // in place of the one the builder writes
        TypV2ErrorCode expected;
    } rows[] = {
        {"built as its sender", std::nullopt, std::nullopt, 0},
        {"red routing naming the signer", "<F>sam</F><D>bob@x.fr</D>", std::nullopt, 0},
        {"red routing naming no sender", "<D>bob@x.fr</D>", std::nullopt, 0},
        {"red routing naming another", "<F>alice</F><D>bob@x.fr</D>", std::nullopt, ZorErr::kBadSignature},
        {"red routing naming the signer's sign name", "<F>sam.z." + yearCode(true) + "</F>", std::nullopt,
         ZorErr::kBadSignature},
        {"two senders", "<F>sam</F><F>alice</F>", std::nullopt, ZorErr::kBadSignature},
        {"another sender in a second M", "</M><M><F>alice</F>", std::nullopt, ZorErr::kBadSignature},
        {"another sender outside M", "</M><F>alice</F>", std::nullopt, ZorErr::kBadSignature},
        {"red routing with a second M naming no sender", "</M><M><D>x@y.fr</D>", std::nullopt, ZorErr::kBadSignature},
        {"grey routing with a second M naming no sender", std::nullopt,
         "<M><C>" + keyFile + "</C><F>sam</F></M><M><D>x@y.fr</D></M>", ZorErr::kBadSignature},
        {"neither naming a sender, the grey routing in two M", "<D>bob@x.fr</D>",
         "<M><C>" + keyFile + "</C><R>sam</R></M><M><D>bob@x.fr</D></M>", ZorErr::kBadSignature},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes red, green, grey, https;
        // GetRouge writes the sign block into this fixed-capacity buffer, and c_str below takes it
        // up to its first zero byte.
        std::string signBlock(TypV2CryptoInterface::kSignBlockCapacity, '\0');
        // Builds only the signed red block, with the row's ready routing (or none) standing in for
        // the sender and the recipients.
        ASSERT_EQ(message.GetRouge(signer.get(), kKeyName, hexPassword.c_str(), kSigner, nullptr, "bob@x.fr", "", "",
                                   nullptr, "Objet", date, row.readyXml ? row.readyXml->c_str() : nullptr, "Salut",
                                   nullptr, nullptr, &red.data, &red.length, signBlock.data(), 1, nullptr),
                  0);
        // Encrypts the red block with the user key and the sign block into the green block,
        // checking nothing of the routing.
        ASSERT_EQ(message.GetVert(kKeyName, hexPassword.c_str(), signBlock.c_str(), red.data, red.length, &green.data,
                                  &green.length),
                  0);
        char* greyText = nullptr;
        // Produces the grey routing a builder writes for these values, which a row may replace.
        ASSERT_EQ(message.GetBasicServiceXML(&greyText, kKeyName, kSigner, "bob@x.fr", "", "", nullptr, "Objet", date,
                                             nullptr, ""),
                  0);
        // value_or copies the library's text before it is freed on the next line.
        const std::string greyRouting = row.greyRouting.value_or(greyText);
        std::free(greyText);
        ASSERT_EQ(
            message.GetGrisWithReadyXML("", greyRouting.c_str(), green.data, green.length, &grey.data, &grey.length),
            0);
        // Signs the grey block into an HTTPS block with the genuine signer.
        ASSERT_EQ(message.GetPourHTTPS(signer.get(), grey.data, grey.length, &https.data, &https.length), 0);
        // The transport layer is genuine: signed by sam, whose name the grey
        // routing gives (when it can give one only).
        writeFile(dir.file("message.https"), https.str());
        // The output is captured and dropped. Only the rows that replace the grey routing, each
        // with a second "<M>", are refused at this layer.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("message.https").c_str(), 0, folder().c_str(), 0, 0),
                  row.greyRouting ? ZorErr::kBadSignature : 0);
        testing::internal::GetCapturedStdout();
        writeFile(dir.file("message.grey"), grey.str());

        // Preset to a non-null value that is never dereferenced, so a refusal must write null to
        // it.
        TypV2BlockCell* tree = reinterpret_cast<TypV2BlockCell*>(1);
        EXPECT_EQ(Zor2DecrypterfileGris(dir.file("message.grey").c_str(), folder().c_str(), hexPassword.c_str(), &tree),
                  row.expected);
        EXPECT_EQ(tree != nullptr, row.expected == 0);
        if (tree != nullptr) {
            char* mail = nullptr;
            // The converter takes the tree, so no BlockTree owns it.
            ASSERT_EQ(Zor2ConvertRedBlockToEml(tree, &mail), 0);
            // The From line starts with the signer's name, both when the red routing names it and
            // when it names no sender.
            EXPECT_EQ(std::string(mail).rfind("From: sam@", 0), 0u) << mail;
            Zorv2FreeNativePtrStr(&mail);
        }
        // The in-memory readers take the grey bytes and the plain key pass phrase, and must decide
        // the same way as the file reader.
        for (bool verbose : {false, true}) {
            char* text = nullptr;
            const auto* bytes = reinterpret_cast<const unsigned char*>(grey.data);
            const auto length = static_cast<int64_t>(grey.length);
            EXPECT_EQ(verbose ? Zor2DecrypterGrisMemVerbose(bytes, length, folder().c_str(), kKeyPass, &text)
                              : Zor2DecrypterGrisMem(bytes, length, folder().c_str(), kKeyPass, &text),
                      row.expected)
                << verbose;
            EXPECT_EQ(text != nullptr, row.expected == 0) << verbose;
            if (text != nullptr) Zorv2FreeNativePtrStr(&text);
        }
    }
}

// What a builder reports as built, every reader opens, and gives back the
// routing values it was built with. A value that the routing cannot carry
// (an element mark the readers find values or the routing by) and a ready
// routing that the readers would refuse are refused before any key is read:
// the key files stay byte for byte as they were, and nothing comes out.
class RoutingValues : public Message {
protected:
    // The five builders under test: the two file builders, the in-memory builder and the two
    // member builders.
    enum class Builder { kFile, kFileGrey, kMem, kSigner2, kSignerGrey };
    // https marks builders whose output is an HTTPS block. takesReady and takesExtra mark those
    // with a ready routing or an extra XML argument, so rows of those kinds go only to them.
    struct BuilderRow {
        const char* name;
        Builder builder;
        bool https, takesReady, takesExtra;
    };
    static constexpr BuilderRow kBuilders[] = {
        {"Zor2Crypterfile", Builder::kFile, true, true, false},
        {"Zor2Crypterfilegris", Builder::kFileGrey, false, true, false},
        {"Zor2CrypterMem", Builder::kMem, true, false, false},
        {"CrypterSigner2", Builder::kSigner2, true, true, true},
        {"CrypterSignerGris", Builder::kSignerGrey, false, true, true},
    };

    // The routing texts of one message; each builder takes those it has.
    struct Routing {
        // The defaults give a message every builder accepts; each test changes one field at a
        // time.
        std::string keyName = kKeyName, signer = kSigner, to = "bob@x.fr", cc = "carol@y.fr", bcc = "dan@z.fr",
                    replyTo = "sam@x.fr", date = "2026-03-05 10:00:00", subject = "Objet";
        // An unset value is passed as a null argument.
        std::optional<std::string> ready, extra;
        // The subject as a mail reader shows it, where that is not the
        // subject itself (bytes of another character set).
        std::optional<std::string> shownSubject;
    };
    // code is the builder's result. https is filled only by HTTPS builders, while grey is filled
    // for all of them, taken from the HTTPS block's data where needed. id is what the id buffer
    // held after the call.
    struct Built {
        TypV2ErrorCode code = 0;
        std::string https, grey, id;
    };

    // The gateway domain that mailAddresses moves service addresses and addresses without a domain
    // to.
    static constexpr const char* kGateway = "gw.example";

    void SetUp() override {
        Message::SetUp();
        // Outputs go into subfolders, which keyFiles skips, so comparing the key folder before and
        // after a build sees key material only.
        std::filesystem::create_directory(dir.file("out"));
        std::filesystem::create_directory(dir.file("mails"));
        writeFile(dir.file("out/text.txt"), "Salut");
        // Sets the service domain and the gateway domain for the mail conversion; mailAddresses
        // models the addresses expected under these values.
        setenv("SECUREMSG_MAIL_DOMAINS", "zorvanel", 1);
        setenv("SECUREMSG_GATEWAY_MAIL_DOMAIN", kGateway, 1);
    }

    // Every regular file of the key folder, by name.
    std::map<std::string, std::string> keyFiles() const {
        std::map<std::string, std::string> files;
        // Not recursive and regular files only, so the out and mails subfolders stay out of the
        // snapshot.
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.is_regular_file()) files[entry.path().filename()] = readFile(entry.path());
        return files;
    }

    // Returns the data fork of an HTTPS block, which is the grey block, or an empty string when
    // the block does not load.
    std::string greyOf(const std::string& https) {
        BlockTree auth(creator.newTypV2BlockCell());
        EXPECT_EQ(auth->InitCreate(&creator), 0);
        if (auth->LoadFlatData(reinterpret_cast<const std::uint8_t*>(https.data()), https.size()) != 0) return "";
        return std::string(reinterpret_cast<const char*>(auth->GetDataForkPtr()), auth->GetDataForkLen());
    }

    Built build(Builder builder, const Routing& r) {
        Built built;
        std::string pass = kSignerPass;
        char id[TypV2CryptoInterface::kMessageIdSize] = "unchanged";
        // Optional strings become null pointers when unset.
        const char* ready = r.ready ? r.ready->c_str() : nullptr;
        const char* extra = r.extra ? r.extra->c_str() : nullptr;
        const bool https = builder == Builder::kFile || builder == Builder::kMem || builder == Builder::kSigner2;
        // Refers to the member the builder's own kind of output belongs in.
        std::string& out = https ? built.https : built.grey;
        if (builder == Builder::kFile || builder == Builder::kFileGrey) {
            const std::string path = dir.file("out/message.block");
            // Removed first, so a refused call cannot be credited with an earlier file.
            std::filesystem::remove(path);
            const auto call = builder == Builder::kFile ? Zor2Crypterfile : Zor2Crypterfilegris;
            // The file builders read the text from out/text.txt, written in SetUp, and get an
            // empty attachment list.
            built.code =
                call(dir.file("out/text.txt").c_str(), "", r.keyName.c_str(), r.signer.c_str(), hexPassword.c_str(),
                     pass.data(), folder().c_str(), r.to.c_str(), r.cc.c_str(), r.bcc.c_str(), r.replyTo.c_str(),
                     r.subject.c_str(), r.date.c_str(), ready, path.c_str(), id, 0);
            // Any file present after the call counts as built, so a refused call that still wrote
            // one shows up in expectBuiltOrRefused.
            if (fileExists(path)) out = readFile(path);
        } else if (builder == Builder::kMem) {
            unsigned char* block = nullptr;
            int64_t length = 0;
            // The in-memory builder takes the plain key pass phrase, not the hex password, and has
            // no ready routing or extra XML argument.
            built.code = Zor2CrypterMem("Salut", "", r.keyName.c_str(), r.signer.c_str(), kKeyPass, pass.data(),
                                        folder().c_str(), r.to.c_str(), r.cc.c_str(), r.bcc.c_str(), r.replyTo.c_str(),
                                        r.subject.c_str(), r.date.c_str(), &block, &length, id, 0);
            if (block != nullptr) out.assign(reinterpret_cast<const char*>(block), static_cast<std::size_t>(length));
            std::free(block);
        } else {
            Bytes block;
            // Member function pointers let one call serve both member builders, which share a
            // signature.
            const auto call = builder == Builder::kSigner2 ? &TypV2CryptoInterface::CrypterSigner2
                                                           : &TypV2CryptoInterface::CrypterSignerGris;
            built.code =
                (message.*call)(r.keyName.c_str(), hexPassword.c_str(), r.signer.c_str(), pass.data(), r.to.c_str(),
                                r.cc.c_str(), r.bcc.c_str(), r.replyTo.c_str(), r.subject.c_str(), r.date.c_str(),
                                ready, "Salut", nullptr, nullptr, &block.data, &block.length, id, extra);
            if (block.data != nullptr) out = block.str();
        }
        built.id = id;
        // For HTTPS builders the grey block is taken out of the HTTPS block, so the output of
        // every builder can go to the grey readers.
        if (https && !built.https.empty()) built.grey = greyOf(built.https);
        return built;
    }

    // The values one reader gives back: the grey routing lists every
    // recipient in "<D>", the red one to and cc apart (or the ready XML's).
    static void expectValues(const std::string& routing, const Routing& r, bool grey, const Built& built,
                             const char* reader) {
        SCOPED_TRACE(std::string(reader) + ": " + routing);
        // Values are looked up inside the first "<M>" only.
        const std::string m = valueOf(routing, "M");
        EXPECT_EQ(valueOf(m, "F"), r.signer);
        EXPECT_EQ(valueOf(m, "R"), r.replyTo);
        EXPECT_EQ(valueOf(m, "TE"), r.date);
        EXPECT_EQ(valueOf(m, "I"), built.id);
        EXPECT_EQ(valueOf(m, "C"), r.keyName + "." + yearCode(false));
        EXPECT_EQ(valueOf(m, "S"), base64(r.subject));
        if (grey) {
            std::string recipients;
            // With the defaults, "<D>" must hold to, cc and bcc joined by commas in that order. An
            // empty field drops out without leaving a double comma.
            for (const std::string* text : {&r.to, &r.cc, &r.bcc})
                if (!text->empty()) recipients += (recipients.empty() ? "" : ",") + *text;
            EXPECT_EQ(valueOf(m, "D"), recipients);
        } else if (r.ready) {
            EXPECT_EQ(valueOf(m, "D"), valueOf(*r.ready, "D"));
        } else {
            EXPECT_EQ(valueOf(m, "D"), r.to);
            EXPECT_EQ(valueOf(m, "CC"), r.cc);
        }
        // The extra XML is looked up anywhere in the routing, not just inside "<M>".
        if (r.extra) {
            EXPECT_EQ(valueOf(routing, "XS"), *r.extra);
        }
    }

    // Every reader of the message's layers.
    void expectReadBack(const Built& built, const Routing& r) {
        // Every builder yields a grey block, either directly or from the HTTPS block.
        ASSERT_FALSE(built.grey.empty());
        if (!built.https.empty()) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(built.https.data());
            char* routing = nullptr;
            char* auth = nullptr;
            Bytes green;
            // Null key file and sign name outputs are accepted; only the routing is compared.
            ASSERT_EQ(message.ExtractVertFlatFromHTTPSBlock(bytes, built.https.size(), &routing, nullptr, nullptr,
                                                            &green.data, &green.length, &auth),
                      0);
            expectValues(routing, r, true, built, "HTTPS reader");
            std::free(routing);
            std::free(auth);
            writeFile(dir.file("out/message.https"), built.https);
            testing::internal::CaptureStdout();
            // The printed RESULT element must hold the same routing values.
            EXPECT_EQ(
                Zor2ExtractRoutageOnlyFromHTTPSBlock(dir.file("out/message.https").c_str(), 0, folder().c_str(), 1, 0),
                0);
            expectValues(valueOf(testing::internal::GetCapturedStdout(), "RESULT"), r, true, built,
                         "HTTPS routing extractor");
        }
        const std::string path = dir.file("out/message.grey");
        writeFile(path, built.grey);
        char* routing = nullptr;
        testing::internal::CaptureStdout();
        // With the fourth argument 1 the grey extractor both returns the routing and prints it in
        // RESULT, and both copies are checked.
        EXPECT_EQ(Zor2ExtractRoutageOnlyFromGrisBlock(path.c_str(), 0, &routing, 1, 0), 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(routing, nullptr);
        expectValues(routing, r, true, built, "grey routing extractor");
        expectValues(valueOf(printed, "RESULT"), r, true, built, "grey routing extractor, printed");
        Zorv2FreeNativePtrStr(&routing);

        TypV2BlockCell* red = nullptr;
        ASSERT_EQ(Zor2DecrypterfileGris(path.c_str(), folder().c_str(), hexPassword.c_str(), &red), 0);
        BlockTree owner(red);
        TypV2BlockCell* rout = red->FindSubBlock("ROUT");
        ASSERT_NE(rout, nullptr);
        // The red ROUT fork holds the red routing, with to and cc kept apart.
        expectValues(forkText(rout, true), r, false, built, "grey file reader");

        const auto* bytes = reinterpret_cast<const unsigned char*>(built.grey.data());
        const auto length = static_cast<int64_t>(built.grey.size());
        for (bool verbose : {false, true}) {
            char* text = nullptr;
            ASSERT_EQ(verbose ? Zor2DecrypterGrisMemVerbose(bytes, length, folder().c_str(), kKeyPass, &text)
                              : Zor2DecrypterGrisMem(bytes, length, folder().c_str(), kKeyPass, &text),
                      0);
            const std::string xml = text;
            Zorv2FreeNativePtrStr(&text);
            // The in-memory reader nests the red routing under ROUT and then XML. The verbose
            // reader also gives the grey routing in GREY.
            expectValues(valueOf(valueOf(xml, "ROUT"), "XML"), r, false, built, "in-memory grey reader");
            if (verbose) expectValues(valueOf(xml, "GREY"), r, true, built, "in-memory grey reader, verbose");
        }
    }

    // A mail made from a message, and what an ordinary mail reader must find
    // in it.
    struct ExpectedMail {
        // file and trace identify the mail in failure messages; the lists hold the addresses a
        // mail reader must find in each header.
        std::string file, trace;
        std::vector<std::string> from, to, cc, replyTo;
        std::string subject, messageId;
    };
    std::vector<ExpectedMail> mails;

    // The addresses a mail shows for a routing's address list: blanks
    // dropped; those of the service's domains, and those without a domain,
    // at the gateway.
    static std::vector<std::string> mailAddresses(const std::string& list) {
        std::vector<std::string> out;
        std::string current;
        const auto add = [&] {
            const std::size_t at = current.find('@');
            const std::string domain = at == std::string::npos ? "" : current.substr(at + 1);
            // Without an '@', at is npos, so substr keeps the whole text before the gateway domain
            // is appended.
            if (domain.empty() || domain.find("zorvanel") != std::string::npos)
                current = current.substr(0, at) + "@" + kGateway;
            out.push_back(current);
            current.clear();
        };
        // Commas end an address and blanks are dropped wherever they stand, so blanks inside an
        // address join its parts. A comma with nothing collected is skipped, so repeated commas
        // make no empty address.
        for (char c : list) {
            if (c == ',' && !current.empty())
                add();
            else if (c != ' ' && c != ',')
                current += c;
        }
        if (!current.empty()) add();
        return out;
    }

    // The mail of the message, with the subject folded and not; read back by
    // readMails.
    void convertToMails(const Built& built, const Routing& r, const std::string& trace) {
        const std::string grey = dir.file("out/mail.grey");
        writeFile(grey, built.grey);
        // Each pass decrypts afresh, since the converter consumes the tree.
        for (const bool fold : {false, true}) {
            SCOPED_TRACE(fold ? "subject folded" : "subject not folded");
            TypV2BlockCell* red = nullptr;
            ASSERT_EQ(Zor2DecrypterfileGris(grey.c_str(), folder().c_str(), hexPassword.c_str(), &red), 0);
            char* mail = nullptr;
            const TypV2ErrorCode converted =
                fold ? Zor2ConvertRedBlockToEml2(red, &mail, nullptr, 1) : Zor2ConvertRedBlockToEml(red, &mail);
            // The mail is copied and freed before the result code is checked, so a failing code
            // still leaves nothing allocated.
            ASSERT_NE(mail, nullptr);
            const std::string text = mail;
            Zorv2FreeNativePtrStr(&mail);
            ASSERT_EQ(converted, 0);
            ExpectedMail expected;
            // Files are numbered by the count of mails so far, so each one stays distinct for
            // readMails.
            expected.file = dir.file("mails/" + std::to_string(mails.size()) + ".eml");
            expected.trace = trace + (fold ? ", subject folded" : ", subject not folded");
            writeFile(expected.file, text);
            expected.replyTo = mailAddresses(r.replyTo);
            // Without a reply-to, the From line is the signer at the gateway domain; with one, it
            // is the reply-to's addresses.
            expected.from = r.replyTo.empty() ? std::vector<std::string>{r.signer + "@" + kGateway} : expected.replyTo;
            const auto readyValue = [&](const char* tag) {
                const std::string value = valueOf(*r.ready, tag);
                return value == "<none>" ? std::string() : value;
            };
            expected.to = mailAddresses(r.ready ? readyValue("D") : r.to);
            expected.cc = mailAddresses(r.ready ? readyValue("CC") : r.cc);
            expected.subject = r.shownSubject.value_or(r.subject);
            expected.messageId = built.id;
            mails.push_back(expected);
        }
    }

    // Every mail made so far, read back by Python's email package.
    void readMails() {
        std::vector<std::string> files;
        for (const ExpectedMail& mail : mails) files.push_back(mail.file);
        // One call reads every mail, in file order, through Python's email package.
        const std::vector<mailreader::MailAddresses> read = mailreader::readAddresses(files);
        // Compares only as many entries as both lists hold.
        for (std::size_t i = 0; i < read.size() && i < mails.size(); ++i) {
            SCOPED_TRACE(mails[i].trace + " (" + mails[i].file + ")");
            EXPECT_EQ(read[i].from, mails[i].from);
            EXPECT_EQ(read[i].to, mails[i].to);
            EXPECT_EQ(read[i].cc, mails[i].cc);
            EXPECT_EQ(read[i].replyTo, mails[i].replyTo);
            // On a mismatch only the byte counts are printed, not subjects of up to 4096 bytes.
            EXPECT_TRUE(read[i].subject == mails[i].subject)
                << read[i].subject.size() << " bytes read back of " << mails[i].subject.size();
            EXPECT_EQ(read[i].messageId, mails[i].messageId);
        }
    }

    // One message through one builder: read back by every reader (and, with
    // toMail, turned into mails), or refused with the expected code and
    // nothing spent. Whatever the builder reports as built is read back,
    // expected or not.
    void expectBuiltOrRefused(const BuilderRow& builder, const Routing& r, TypV2ErrorCode refusal,
                              const std::string* toMail = nullptr) {
        SCOPED_TRACE(builder.name);
        // A snapshot of every key file, taken before the build.
        const auto before = keyFiles();
        const Built built = build(builder.builder, r);
        EXPECT_EQ(built.code, refusal);
        if (built.code == 0) {
            expectReadBack(built, r);
            if (toMail != nullptr) convertToMails(built, r, *toMail + ", " + builder.name);
            return;
        }
        // Comparing the whole map catches a key file that was changed, added or removed.
        EXPECT_TRUE(keyFiles() == before) << "key material was touched";
        EXPECT_TRUE(built.https.empty() && built.grey.empty());
        EXPECT_TRUE(built.id.empty() || built.id == "unchanged") << built.id;
    }
};

TEST_F(RoutingValues, EachValueThroughEveryBuilder) {
    struct Value {
        std::string name;
        std::string text;
        bool carried;
    };
    // Carried values hold angle brackets or an unfinished mark but no whole element tag. Every
    // other value holds a routing element's mark, the end of an element the readers return the
    // routing in, or an unknown tag.
    const std::vector<Value> values = [] {
        std::vector<Value> rows = {
            {"plain address", "bob@x.fr", true},
            {"address with a display name", "Bob <bob@x.fr>", true},
            {"angle brackets around no name", "a < b > c", true},
            {"an unfinished closing mark at the end", "bob@x.fr</", true},
            {"an opening bracket at the end", "bob@x.fr <", true},
            {"address then a sender mark", "bob@x <F>", false},
            {"sender element", "<F>x</F>", false},
            {"routing element mark then an address", "<M>a@b", false},
            {"end of the routing result", "a@b</RESULT>", false},
            {"end of the red routing's XML text", "a@b</XML>", false},
            {"element the routing does not know", "<b>a@b</b>", false},
        };
        // Every routing element's closing mark, with text on both sides, must be refused in any
        // field.
        for (const char* name : {"M", "C", "F", "R", "I", "TE", "D", "CC", "S", "XS"})
            rows.push_back({"closing mark of " + std::string(name), "a@b</" + std::string(name) + ">c", false});
        return rows;
    }();
    using Field = std::string Routing::*;
    // Pointers to members let one loop set any single field of a default Routing.
    const std::pair<const char*, Field> fields[] = {
        {"to", &Routing::to},
        {"cc", &Routing::cc},
        {"bcc", &Routing::bcc},
        {"reply-to", &Routing::replyTo},
        {"send date", &Routing::date},
        {"key name", &Routing::keyName},
        {"signer name", &Routing::signer},
    };
    for (const auto& [fieldName, field] : fields) {
        const bool name = field == &Routing::keyName || field == &Routing::signer;
        for (const Value& value : values) {
            if (name && value.carried) continue;  // no key files of those names
            SCOPED_TRACE(std::string(fieldName) + " " + value.name + ": " + value.text);
            Routing r;
            r.*field = value.text;
            for (const BuilderRow& builder : kBuilders)
                expectBuiltOrRefused(builder, r, value.carried ? 0 : ZorErr::kRoutingValue);
        }
    }
}

// A ready routing stands in the red routing's one "<M>" in place of the
// sender and the recipients the builder writes: it must name the signer
// there as the readers require, and hold no mark of the routing's own
// element or of what the readers hand the routing out in. An extra XML,
// behind the routing in both layers, holds no mark of either.
TEST_F(RoutingValues, ReadyAndExtraXml) {
    struct Row {
        const char* name;
        std::string text;
        TypV2ErrorCode expected;
    };
    // A ready routing may carry its own recipients, copies and unknown elements, as the last row
    // shows. It may not carry elements the builder writes itself, a sender other than exactly one
    // signer name, or any mark that closes or opens the surrounding text.
    const Row ready[] = {
        {"naming the signer", "<F>sam</F><D>bob@x.fr</D>", 0},
        {"with a display name", "<F>sam</F><D>Bob <bob@x.fr></D>", 0},
        {"naming no sender", "<D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"naming another", "<F>alice</F><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"naming the signer's sign name", "<F>sam.z." + yearCode(true) + "</F>", ZorErr::kReadyRouting},
        {"an empty sender", "<F></F><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"two senders", "<F>sam</F><F>alice</F>", ZorErr::kReadyRouting},
        {"the signer twice", "<F>sam</F><F>sam</F>", ZorErr::kReadyRouting},
        {"sender not closed", "<F>sam<D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"a second M naming no sender", "<F>sam</F></M><M><D>x@y.fr</D>", ZorErr::kReadyRouting},
        {"another sender in a second M", "</M><M><F>alice</F>", ZorErr::kReadyRouting},
        {"another sender outside M", "</M><F>alice</F>", ZorErr::kReadyRouting},
        {"the routing closed early", "<F>sam</F><D>bob@x.fr</D></M>", ZorErr::kReadyRouting},
        {"the red routing's XML text closed", "<F>sam</F><D>a</XML></D>", ZorErr::kReadyRouting},
        {"an extra XML opened", "<F>sam</F><XS>x", ZorErr::kReadyRouting},
        // The elements the builder writes itself: the readers would take the
        // ready routing's in place of the builder's.
        {"a subject of its own", "<F>sam</F><D>bob@x.fr</D><S>b3RoZXIgc3ViamVjdA==</S>", ZorErr::kReadyRouting},
        {"a subject that is no Base64", "<F>sam</F><D>bob@x.fr</D><S>!!notbase64</S>", ZorErr::kReadyRouting},
        {"a subject's end", "<F>sam</F><D>bob@x.fr</S></D>", ZorErr::kReadyRouting},
        {"a key file name", "<C>bob." + yearCode(false) + "</C><F>sam</F><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"a reply-to", "<F>sam</F><R>eve@x.fr</R><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"a message id", "<F>sam</F><I>M1</I><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"a send date", "<F>sam</F><TE>2020-01-01 00:00:00</TE><D>bob@x.fr</D>", ZorErr::kReadyRouting},
        {"its own recipients and copies", "<F>sam</F><D>bob@x.fr</D><CC>carol@y.fr</CC><Q>1</Q>", 0},
    };
    // The extra XML may be empty or carry an element of its own. Routing elements and the marks of
    // the readers' output are refused with kRoutingValue.
    const Row extra[] = {
        {"an element of its own", "<Q>1</Q>", 0},
        {"empty", "", 0},
        {"a display name", "Bob <bob@x.fr>", 0},
        {"a sender", "<F>alice</F>", ZorErr::kRoutingValue},
        {"a second routing", "<M><F>alice</F></M>", ZorErr::kRoutingValue},
        {"a recipient element", "<D>eve@x.fr</D>", ZorErr::kRoutingValue},
        {"its own end", "a</XS>b", ZorErr::kRoutingValue},
        {"the end of the red routing's XML text", "</XML>", ZorErr::kRoutingValue},
        {"the start of the grey routing's text", "<GREY>", ZorErr::kRoutingValue},
    };
    // Each row through every builder that takes that XML.
    const auto through = [&](const auto& rows, std::optional<std::string> Routing::*xml, bool BuilderRow::*takes) {
        // Takes a pointer to the optional field to fill and to the BuilderRow flag that picks the
        // builders taking it.
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(xml == &Routing::ready ? "ready routing " : "extra XML ") + row.name + ": " +
                         row.text);
            Routing r;
            r.*xml = row.text;
            for (const BuilderRow& builder : kBuilders)
                if (builder.*takes) expectBuiltOrRefused(builder, r, row.expected);
        }
    };
    through(ready, &Routing::ready, &BuilderRow::takesReady);
    through(extra, &Routing::extra, &BuilderRow::takesExtra);
}

// Each routing value at the longest that every reader and the mail take,
// and one past it, through every builder: built, read back whole by every
// reader and turned into mails (subject folded and not) that Python's email
// package reads back whole; or refused before any key is read, nothing
// spent. The key files of every name tried are there, so that a name
// refused too late would show as key material spent.
TEST_F(RoutingValues, ValuesAtAndPastTheirLimits) {
    const std::string keyYear = yearCode(false), certYear = yearCode(true);
    // Key files for names of 36, 37, 39 and 40 letters, and signer files copied under names of 34
    // and 35 letters, are all present, so a refusal comes from the length alone.
    for (std::size_t length : {36, 37, 39, 40})
        keyfile::writeUserKey(dir.file(std::string(length, 'k') + "." + keyYear), hexPassword, 65536, 8192);
    for (std::size_t length : {34, 35})
        for (const char* extension : {".key", ".pem"})
            writeFile(dir.file(std::string(length, 's') + ".z." + certYear + extension),
                      readFile(dir.file(std::string(kSigner) + ".z." + certYear + extension)));

    // 250 letters plus the five characters of "@x.fr" make 255, and one more letter in front makes
    // 256.
    const std::string address255 = std::string(250, 'a') + "@x.fr", address256 = "b" + address255;
    // 243 letters plus the twelve characters of the service domain make 255.
    const std::string service255 = std::string(243, 'c') + "@zorvanel.fr";  // moved to the gateway in the mail
    std::string twoBytes, fourBytes;  // 4096 bytes: the mail's room for a subject, in its characters
    // 2048 two-byte characters and 1024 four-byte characters both make exactly 4096 bytes.
    for (int i = 0; i < 2048; ++i) twoBytes += "\xC3\xA9";
    for (int i = 0; i < 1024; ++i) fourBytes += "\xF0\x9F\x98\x80";
    // Text of another character set: a run of bytes that begin no UTF-8
    // character stays in the mail's word while that word holds at most 40
    // bytes (here 33 letters and 7 bullets), and cannot be cut past that. A
    // mail reader shows each such byte as U+FFFD.
    const std::string letters(33, 'x'), bullets(8, '\xA5');
    // Keeps ASCII bytes and turns every byte of 0x80 or above into the UTF-8 form of U+FFFD.
    const auto shown = [](const std::string& text) {
        std::string out;
        for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        return out;
    };
    ASSERT_EQ(address255.size(), 255u);
    ASSERT_EQ(service255.size(), 255u);

    struct Row {
        std::string name;
        std::string Routing::*field;
        std::string value;
        TypV2ErrorCode expected;
        std::string shown = "";  // the subject as a mail reader shows it, when not the subject
    };
    // The 40-byte word is 33 letters plus seven of the high bytes; with all eight it is 41 and is
    // refused with kSubjectChunk, even at the end of a long subject.
    std::vector<Row> rows = {
        {"key name of 36", &Routing::keyName, std::string(36, 'k'), 0},
        {"key name of 37", &Routing::keyName, std::string(37, 'k'), ZorErr::kBadName},
        {"key name of 39", &Routing::keyName, std::string(39, 'k'), ZorErr::kBadName},
        {"key name of 40", &Routing::keyName, std::string(40, 'k'), ZorErr::kBadName},
        {"signer name of 34", &Routing::signer, std::string(34, 's'), 0},
        {"signer name of 35", &Routing::signer, std::string(35, 's'), ZorErr::kBadSignerName},
        {"subject of 4096 bytes in two-byte characters", &Routing::subject, twoBytes, 0},
        {"subject of 4096 bytes in four-byte characters", &Routing::subject, fourBytes, 0},
        {"subject of 4097 bytes", &Routing::subject, twoBytes + "a", ZorErr::kSubjectTooLong},
        {"subject in another character set", &Routing::subject, "Caf\x8E cr\x8Fme \xA5 ordre du jour", 0,
         shown("Caf\x8E cr\x8Fme \xA5 ordre du jour")},
        {"subject with a word of 40 bytes", &Routing::subject, letters + bullets.substr(1) + " fin", 0,
         shown(letters + bullets.substr(1) + " fin")},
        {"subject with a word of 41 bytes", &Routing::subject, letters + bullets + " fin", ZorErr::kSubjectChunk},
        {"subject with a word of 41 bytes at its end", &Routing::subject, std::string(33 * 90, 'x') + bullets,
         ZorErr::kSubjectChunk},
        {"to: an address of 255 in a list", &Routing::to, "bob@x.fr, " + address255 + " ,carol@y.fr", 0},
        {"to: an address of 255 with blanks", &Routing::to,
         " " + address255.substr(0, 100) + "  " + address255.substr(100) + " ", 0},
        {"to: a service address of 255", &Routing::to, service255, 0},
        {"to: an address of 256 after one of 255", &Routing::to, address255 + "," + address256,
         ZorErr::kAddressTooLong},
    };
    using Field = std::string Routing::*;
    for (const auto& [name, field] : {std::pair<const char*, Field>{"to", &Routing::to},
                                      {"cc", &Routing::cc},
                                      {"bcc", &Routing::bcc},
                                      {"reply-to", &Routing::replyTo}}) {
        // Every address field gets a 255-character case that builds and a 256-character case
        // refused with kAddressTooLong.
        rows.push_back({std::string(name) + ": an address of 255", field, address255, 0});
        rows.push_back({std::string(name) + ": an address of 256", field, address256, ZorErr::kAddressTooLong});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Routing r;
        r.*row.field = row.value;
        // The subject a mail reader shows is set only for rows whose bytes it replaces.
        if (!row.shown.empty()) r.shownSubject = row.shown;
        if (row.field == &Routing::signer) r.replyTo = "";  // the mail's From is then the signer's
        // Passing the row name turns every built message into mails for readMails.
        for (const BuilderRow& builder : kBuilders) expectBuiltOrRefused(builder, r, row.expected, &row.name);
    }

    // Ready routings go only to the builders that take one; the field pointer is left unused.
    const Row ready[] = {
        {"ready recipients of 255", nullptr, "<F>sam</F><D>" + address255 + "</D><CC>" + service255 + "</CC>", 0},
        {"ready recipient of 256", nullptr, "<F>sam</F><D>" + address256 + "</D>", ZorErr::kAddressTooLong},
        {"ready copy of 256", nullptr, "<F>sam</F><D>bob@x.fr</D><CC>x@y.fr," + address256 + "</CC>",
         ZorErr::kAddressTooLong},
    };
    for (const Row& row : ready) {
        SCOPED_TRACE(row.name);
        Routing r;
        r.ready = row.value;
        for (const BuilderRow& builder : kBuilders)
            if (builder.takesReady) expectBuiltOrRefused(builder, r, row.expected, &row.name);
    }
    // Every mail made in this test is read back in one call at the end.
    readMails();
}

// A message id stands whole on its mail line, of at most 998 bytes: an
// object that makes longer ids builds nothing, and spends nothing.
TEST_F(Message, MessageIdWithinItsMailLine) {
    // A TypV2CryptoInterface whose id generator writes length copies of 'i', so the builder can be
    // tried with ids of chosen lengths.
    class LongIds : public TypV2CryptoInterface {
    public:
        std::size_t length = 0;
        void GetIDMessage(char* out, const char*, const char*, const char*, const char*, const char*) override {
            std::memset(out, 'i', length);
            out[length] = '\0';
        }
    };
    setenv("SECUREMSG_GATEWAY_MAIL_DOMAIN", "gw.example", 1);
    const std::string keyFile = dir.file(std::string(kKeyName) + "." + yearCode(false));
    // The field name is 23 characters. An id of 975 bytes fills the 998-byte line exactly, 976
    // overflows it by one, and the third row is the longest id the buffer holds.
    const std::string field = "X-ZorvanelV2MessageID: ";
    for (const auto& [length, expected] : {std::pair<std::size_t, TypV2ErrorCode>{998 - field.size(), 0},
                                           {998 - field.size() + 1, ZorErr::kXmlTooLong},
                                           {TypV2CryptoInterface::kMessageIdSize - 1, ZorErr::kXmlTooLong}}) {
        SCOPED_TRACE(length);
        LongIds ids;
        ids.length = length;
        // Each row gets its own object on the same key folder.
        ASSERT_EQ(ids.InitCreate(&creator, folder().c_str(), folder().c_str()), 0);
        // Read before the build, to show that a refusal leaves the key file unchanged.
        const std::string before = readFile(keyFile);
        std::string pass = kSignerPass;
        char id[TypV2CryptoInterface::kMessageIdSize] = "unchanged";
        Bytes grey;
        EXPECT_EQ(ids.CrypterSignerGris(kKeyName, hexPassword.c_str(), kSigner, pass.data(), "bob@x.fr", "", "",
                                        nullptr, "Objet", "2026-03-05 10:00:00", nullptr, "Salut", nullptr, nullptr,
                                        &grey.data, &grey.length, id, nullptr),
                  expected);
        if (expected != 0) {
            EXPECT_EQ(grey.data, nullptr);
            EXPECT_TRUE(readFile(keyFile) == before) << "key material was spent";
            EXPECT_TRUE(id[0] == '\0' || std::strcmp(id, "unchanged") == 0) << id;
        } else {
            // On success the id buffer holds exactly the generated id.
            EXPECT_EQ(std::string(id), std::string(length, 'i'));
            BlockTree red;
            ASSERT_EQ(openGrey(grey, red), 0);
            for (const bool fold : {false, true}) {
                char* mail = nullptr;
                // Each conversion consumes the tree.
                EXPECT_EQ(Zor2ConvertRedBlockToEml2(red.release(), &mail, nullptr, fold ? 1 : 0), 0);
                ASSERT_NE(mail, nullptr);
                const std::string text = mail;
                Zorv2FreeNativePtrStr(&mail);
                // The whole header line, preceded by CR LF, shows that the id was not wrapped onto
                // a second line, folded or not.
                const std::string line = field + std::string(length, 'i') + "\r\n";
                EXPECT_NE(text.find("\r\n" + line), std::string::npos) << text.substr(0, 300);
                if (!fold) {
                    // Opened again after the unfolded pass, because that conversion took the tree.
                    ASSERT_EQ(openGrey(grey, red), 0);
                }
            }
        }
        // Each object is killed before the next row makes its own.
        ids.Kill();
    }
}

TEST_F(Message, InMemoryFunctionsRoundTrip) {
    std::string pass = kSignerPass;
    unsigned char* https = nullptr;
    int64_t length = 0;
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    // The in-memory builder takes the plain key pass phrase and returns the HTTPS block. Its blind
    // copy must not reach the red routing.
    ASSERT_EQ(Zor2CrypterMem("Salut\nBob", "", kKeyName, kSigner, kKeyPass, pass.data(), folder().c_str(), "bob@x.fr",
                             "", "carol@z.fr", "", "Objet", "2026-03-05 10:00:00", &https, &length, id, 0),
              0);
    // The grey block is the data of the HTTPS block.
    BlockTree auth(creator.newTypV2BlockCell());
    // A block cell used only to load the HTTPS block and read its data fork.
    EXPECT_EQ(auth->InitCreate(&creator), 0);
    ASSERT_EQ(auth->LoadFlatData(https, static_cast<std::uint64_t>(length)), 0);
    std::free(https);
    // The grey block is copied out before auth is destroyed at the end of the test.
    const std::string grey(reinterpret_cast<const char*>(auth->GetDataForkPtr()), auth->GetDataForkLen());
    const auto* greyBytes = reinterpret_cast<const unsigned char*>(grey.data());

    char* text = nullptr;
    ASSERT_EQ(Zor2DecrypterGrisMem(greyBytes, static_cast<int64_t>(grey.size()), folder().c_str(), kKeyPass, &text), 0);
    const std::string xml = text;
    Zorv2FreeNativePtrStr(&text);
    // The in-memory reader renders the red tree as XML, beginning with an empty DATA for the red
    // block and then its routing.
    EXPECT_EQ(xml.rfind("<RED><DATA></DATA><ROUT><XML><M>", 0), 0u) << xml;
    EXPECT_EQ(xml.find("carol"), std::string::npos);
    // A reply-to given as an empty string comes back as an empty "<R>" element.
    EXPECT_NE(xml.find("<R></R>"), std::string::npos) << "an empty reply-to stays empty: " << xml;
    // The TEXT element's DATA is Base64. The decoding buffer is as long as the encoded text, which
    // is never shorter than the decoded bytes.
    const std::string textData = valueOf(valueOf(xml, "TEXT"), "DATA");
    std::string decoded(textData.size(), '\0');
    std::size_t decodedLength = 0;
    ASSERT_EQ(mbedtls_base64_decode(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), &decodedLength,
                                    reinterpret_cast<const unsigned char*>(textData.data()), textData.size()),
              0);
    decoded.resize(decodedLength);
    // The text is followed by two carriage returns and then the sign block.
    EXPECT_EQ(decoded.rfind("Salut\nBob\r\r<SIGN><N>sam.z.", 0), 0u) << decoded;
    // The message's own line feed is at position 5, so a search from 6 looks only at what follows
    // it.
    EXPECT_EQ(decoded.find('\n', 6), std::string::npos) << "line feeds of the sign block become carriage returns";

    ASSERT_EQ(
        Zor2DecrypterGrisMemVerbose(greyBytes, static_cast<int64_t>(grey.size()), folder().c_str(), kKeyPass, &text),
        0);
    const std::string verbose = text;
    Zorv2FreeNativePtrStr(&text);
    EXPECT_EQ(verbose.rfind("<GREY><M>", 0), 0u);
    EXPECT_EQ(valueOf(valueOf(verbose, "GREY"), "D"), "bob@x.fr,carol@z.fr");
    // Skipping the seven characters of "</GREY>" leaves exactly the non-verbose output.
    EXPECT_EQ(verbose.substr(verbose.find("</GREY>") + 7), xml);

    // Damaged grey blocks and wrong pass phrases.
    EXPECT_EQ(Zor2DecrypterGrisMem(greyBytes, 10, folder().c_str(), kKeyPass, &text), ZorErr::kFlatShort);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Zor2DecrypterGrisMem(greyBytes, static_cast<int64_t>(grey.size()), folder().c_str(), "other", &text),
              ZorErr::kKeyIntegrity);
    EXPECT_EQ(Zor2DecrypterGrisMem(greyBytes, static_cast<int64_t>(grey.size()), folder().c_str(), "", &text),
              ZorErr::kEmpty);
    // A key folder that does not exist gives some negative code.
    EXPECT_LT(
        Zor2DecrypterGrisMem(greyBytes, static_cast<int64_t>(grey.size()), (folder() + "no/").c_str(), kKeyPass, &text),
        0);
}

TEST_F(Message, InMemoryArgumentChecks) {
    // 65 characters, used for both pass phrases in turn.
    const std::string pass65(65, 'p');
    struct Row {
        const char* name;
        const char* text;
        const char* to;
        const char* subject;
        const char* keyPass;
        const char* signerPass;
        const char* date;
        bool withId;
        TypV2ErrorCode expected;
    } rows[] = {
        {"text absent", nullptr, "b", "s", kKeyPass, kSignerPass, "d", true, ZorErr::kNullInput},
        {"key pass phrase of 65", "t", "b", "s", pass65.c_str(), kSignerPass, "d", true, ZorErr::kBadHexKey},
        {"signer pass phrase of 65", "t", "b", "s", kKeyPass, pass65.c_str(), "d", true, ZorErr::kNullInput},
        {"to absent", "t", nullptr, "s", kKeyPass, kSignerPass, "d", true, ZorErr::kNoRecipientText},
        {"subject absent", "t", "b", nullptr, kKeyPass, kSignerPass, "d", true, ZorErr::kNoSubject},
        {"send date absent", "t", "b", "s", kKeyPass, kSignerPass, nullptr, true, ZorErr::kNullSendDate},
        {"message id output absent", "t", "b", "s", kKeyPass, kSignerPass, "d", false, ZorErr::kNoMessageIdOutput},
        {"every recipient empty", "t", "", "s", kKeyPass, kSignerPass, "d", true, ZorErr::kNoRecipient},
        {"empty key pass phrase", "t", "b", "s", "", kSignerPass, "d", true, ZorErr::kEmpty},
        {"signer pass phrase of 33", "t", "b", "s", kKeyPass, "123456789012345678901234567890123", "d", true,
         ZorErr::kBadHexKey},
    };
    // Each row breaks one argument among otherwise valid ones, and no HTTPS block may come out.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A writable copy, since the builder may normalise it in place.
        std::string signerPass = row.signerPass;
        unsigned char* https = nullptr;
        int64_t length = 0;
        char id[TypV2CryptoInterface::kMessageIdSize] = {0};
        EXPECT_EQ(
            Zor2CrypterMem(row.text, "", kKeyName, kSigner, row.keyPass, signerPass.data(), folder().c_str(), row.to,
                           "", "", "", row.subject, row.date, &https, &length, row.withId ? id : nullptr, 0),
            row.expected);
        EXPECT_EQ(https, nullptr);
    }
}

// The builders' own checks: the first four stop at the first failure, each
// later failing one replaces the code before it.
TEST_F(Message, BuilderArgumentChecks) {
    // Names of 35, 37 and 41 letters and a 63-digit hex password, each used where the rows below
    // expect a refusal.
    const std::string name35(35, 'n'), name37(37, 'n'), name41(41, 'n'), hex63(63, 'A');
    struct Row {
        const char* name;
        const char* keyName;
        const char* hex;
        const char* signer;
        const char* pass;
        const char* to;
        const char* subject;
        const char* text;
        const char* list;
        const char* date;
        TypV2ErrorCode expected;
    };
    const std::string hex = hexPassword;
    // Worked cases of the order: with the key name absent and no recipient the result is
    // kNoRecipient, not kBadName; with subject and send date both absent it is kNoSendDate.
    const Row rows[] = {
        {"key name of 41", name41.c_str(), hex.c_str(), kSigner, kSignerPass, "b", "s", "t", nullptr, "d",
         ZorErr::kBadName},
        {"key name of 37", name37.c_str(), hex.c_str(), kSigner, kSignerPass, "b", "s", "t", nullptr, "d",
         ZorErr::kBadName},
        {"key name absent", nullptr, hex.c_str(), kSigner, kSignerPass, "b", "s", "t", nullptr, "d", ZorErr::kBadName},
        {"key name absent and no recipient", nullptr, hex.c_str(), kSigner, kSignerPass, "", "s", "t", nullptr, "d",
         ZorErr::kNoRecipient},
        {"hex password of 63", kKeyName, hex63.c_str(), kSigner, kSignerPass, "b", "s", "t", nullptr, "d",
         ZorErr::kBadHexKey},
        {"signer name of 41", kKeyName, hex.c_str(), name41.c_str(), kSignerPass, "b", "s", "t", nullptr, "d",
         ZorErr::kBadSignerName},
        {"signer name of 35", kKeyName, hex.c_str(), name35.c_str(), kSignerPass, "b", "s", "t", nullptr, "d",
         ZorErr::kBadSignerName},
        {"signer pass phrase empty", kKeyName, hex.c_str(), kSigner, "", "b", "s", "t", nullptr, "d",
         ZorErr::kNoSignerPassPhrase},
        {"signer pass phrase of 33", kKeyName, hex.c_str(), kSigner, "123456789012345678901234567890123", "b", "s", "t",
         nullptr, "d", ZorErr::kBadHexKey},
        {"subject and send date absent", kKeyName, hex.c_str(), kSigner, kSignerPass, "b", nullptr, "t", nullptr,
         nullptr, ZorErr::kNoSendDate},
        {"neither text nor list", kKeyName, hex.c_str(), kSigner, kSignerPass, "b", "s", nullptr, nullptr, "d",
         ZorErr::kNoContent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string pass = row.pass;
        Bytes out;
        char id[TypV2CryptoInterface::kMessageIdSize] = "unchanged";
        EXPECT_EQ(message.CrypterSigner2(row.keyName, row.hex, row.signer, pass.data(), row.to, nullptr, nullptr,
                                         nullptr, row.subject, row.date, nullptr, row.text, row.list, nullptr,
                                         &out.data, &out.length, id, nullptr),
                  row.expected);
        // No refusal hands out a block, and the id stays the sentinel or is cleared.
        EXPECT_EQ(out.data, nullptr);
        EXPECT_TRUE(std::strcmp(id, "unchanged") == 0 || id[0] == '\0');
    }
    // A wrong signer pass phrase shows as a mismatch or, when the key wrongly
    // decrypted happens to end in valid padding, as an unreadable key.
    Bytes out;
    // A wrong signer pass phrase, which fails only when the signer's key is read.
    std::string wrong = "nope";
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    const TypV2ErrorCode refused =
        message.CrypterSigner2(kKeyName, hexPassword.c_str(), kSigner, wrong.data(), "b", nullptr, nullptr, nullptr,
                               "s", "d", nullptr, "t", nullptr, nullptr, &out.data, &out.length, id, nullptr);
    EXPECT_TRUE(refused == ZorErr::kPassPhraseMismatch || refused == ZorErr::kPrivateKey) << refused;
    EXPECT_EQ(out.data, nullptr);
    std::string pass = kSignerPass;
    // A null length output is refused with kNullBufferArg, with the id output null too.
    EXPECT_EQ(
        message.CrypterSigner2(kKeyName, hexPassword.c_str(), kSigner, pass.data(), "b", nullptr, nullptr, nullptr, "s",
                               "d", nullptr, "t", nullptr, nullptr, &out.data, nullptr, nullptr, nullptr),
        ZorErr::kNullBufferArg);
}

TEST_F(Message, AttachmentLists) {
    writeFile(dir.file("a.txt"), "A");
    writeFile(dir.file("b.txt"), "BB");
    auto entry = [&](const std::string& path, const char* displayName) {
        return "<PJZor2V2><NP>" + base64(path) + "</NP><NA>" + base64(displayName) + "</NA></PJZor2V2>";
    };
    // Lists the names of the red block's sub-blocks in order, with each PJ name replaced by its
    // Base64 display name.
    auto pjNames = [&](const Bytes& grey) {
        BlockTree red;
        EXPECT_EQ(openGrey(grey, red), 0);
        std::vector<std::string> names;
        // A failed open leaves red empty and gives no names.
        for (TypV2BlockCell* block = red ? red->GetSubBlock() : nullptr; block != nullptr;
             block = block->GetNextBlock()) {
            char name[6];
            block->GetBlockName(name);
            names.push_back(std::strcmp(name, "PJ") == 0 ? valueOf(forkText(block, true), "N") : name);
        }
        return names;
    };

    Bytes grey;
    // The display name comes back with its first letter, ':' and '?' each replaced by '_'.
    const std::string list = entry(dir.file("a.txt"), "con:fig?.txt") + entry(dir.file("b.txt"), "b.txt");
    ASSERT_EQ(build(false, nullptr, list.c_str(), grey), 0);
    EXPECT_EQ(pjNames(grey), (std::vector<std::string>{"ROUT", base64("_on_fig_.txt"), base64("b.txt")}));

    // Blanks and line ends may stand around and between the elements.
    Bytes spaced;
    // Blanks, tabs and line ends before and after elements are accepted.
    const std::string spacedList =
        entry(dir.file("a.txt"), "a.txt") + "\r\n \t" + entry(dir.file("b.txt"), "b.txt") + " \n";
    ASSERT_EQ(build(false, nullptr, spacedList.c_str(), spaced), 0);
    EXPECT_EQ(pjNames(spaced), (std::vector<std::string>{"ROUT", base64("a.txt"), base64("b.txt")}));

    // An element in another letter case is refused, not skipped.
    Bytes lower;
    std::string lowerList = list;
    // The first ten characters are the opening tag, replaced by its lower-case form.
    lowerList.replace(0, 10, "<pjzor2v2>");
    EXPECT_EQ(build(false, "t", lowerList.c_str(), lower), ZorErr::kBadAttachmentEntry);
    EXPECT_EQ(lower.data, nullptr);

    Bytes empty;
    // An empty list with text builds a message of ROUT and TEXT only.
    ASSERT_EQ(build(false, "t", "", empty), 0);
    EXPECT_EQ(pjNames(empty), (std::vector<std::string>{"ROUT", "TEXT"}));

    struct Row {
        const char* name;
        std::string list;
        TypV2ErrorCode expected;
    };
    std::string hundred;
    // A hundred copies of one element, and a hundred '|'-joined paths, for the two list-size rows.
    for (int i = 0; i < 100; ++i) hundred += entry(dir.file("a.txt"), "a");
    std::string hundredPaths = dir.file("a.txt");
    for (int i = 1; i < 100; ++i) hundredPaths += "|" + dir.file("a.txt");
    // A sparse file one byte over the largest attachment is refused before
    // it is read.
    writeFile(dir.file("huge.bin"), "");
    // resize_file sets the length to 500000001 bytes without writing any content.
    std::filesystem::resize_file(dir.file("huge.bin"), 500000001);
    const Row rows[] = {
        {"attachment of 500000001 bytes", dir.file("huge.bin"), ZorErr::kAttachmentTooLarge},
        {"entry without NA", "<PJZor2V2><NP>" + base64(dir.file("a.txt")) + "</NP></PJZor2V2>",
         ZorErr::kBadAttachmentEntry},
        // What stands beside the elements would be dropped unseen.
        {"a path behind the last element", entry(dir.file("a.txt"), "a") + "|" + dir.file("b.txt"),
         ZorErr::kBadAttachmentEntry},
        {"text between two elements", entry(dir.file("a.txt"), "a") + "x" + entry(dir.file("b.txt"), "b"),
         ZorErr::kBadAttachmentEntry},
        {"an element not closed",
         entry(dir.file("a.txt"), "a") + "<PJZor2V2><NP>" + base64(dir.file("b.txt")) + "</NP><NA>Yg==</NA>",
         ZorErr::kBadAttachmentEntry},
        {"a closing tag too many", entry(dir.file("a.txt"), "a") + "</PJZor2V2>", ZorErr::kBadAttachmentEntry},
        {"path that is not Base64", "<PJZor2V2><NP>@@@@</NP><NA>YQ==</NA></PJZor2V2>", ZorErr::kBase64},
        {"a 100th entry", hundred, ZorErr::kTooManyEntries},
        {"100 paths", hundredPaths, ZorErr::kListFull},
        {"second path missing", dir.file("a.txt") + "|" + dir.file("missing"), ZorErr::kOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out;
        EXPECT_EQ(build(false, "t", row.list.c_str(), out), row.expected);
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST_F(Message, AttachmentsFromMemory) {
    LibraryObject<TypZorV2Signature> signer(creator.newTypZorV2Signature());
    std::string pass = kSignerPass;
    ASSERT_EQ(signer->InitCreate(&creator, kSigner, folder().c_str(), pass.data()), 0);
    const std::uint8_t bytes[3] = {1, 2, 3};
    // A list ended by an entry with null data and XML; the second entry gives a length of -1.
    const TypV2BlockPJ array[] = {{bytes, 3, "<N>eA==</N>"}, {bytes, -1, "<N>eQ==</N>"}, {nullptr, 0, nullptr}};
    Bytes red;
    std::string signBlock(TypV2CryptoInterface::kSignBlockCapacity, '\0');
    EXPECT_EQ(
        message.GetRouge(signer.get(), kKeyName, hexPassword.c_str(), kSigner, nullptr, "b", nullptr, nullptr, nullptr,
                         "s", "d", nullptr, "t", nullptr, array, &red.data, &red.length, signBlock.data(), 1, nullptr),
        ZorErr::kAttachmentTooLarge)
        << "a negative length counts as too large";

    const TypV2BlockPJ one[] = {{bytes, 3, "<N>eA==</N>"}, {nullptr, 0, nullptr}};
    // No text this time: the message carries the attachment alone.
    ASSERT_EQ(message.GetRouge(signer.get(), kKeyName, hexPassword.c_str(), kSigner, nullptr, "b", nullptr, nullptr,
                               nullptr, "s", "d", nullptr, nullptr, nullptr, one, &red.data, &red.length,
                               signBlock.data(), 1, nullptr),
              0);
    // The red block is not encrypted, so it loads straight into a block cell.
    BlockTree tree(creator.newTypV2BlockCell());
    EXPECT_EQ(tree->InitCreate(&creator), 0);
    ASSERT_EQ(tree->LoadFlatData(red.data, red.length), 0);
    TypV2BlockCell* pj = tree->FindSubBlock("PJ");
    ASSERT_NE(pj, nullptr);
    const std::string xml = forkText(pj, true);
    // The PJ's XML fork wraps the given XML in AT and then carries its own SIGN element with "<V>"
    // and the signer's plain name.
    EXPECT_EQ(xml.rfind("<AT><N>eA==</N></AT><SIGN><V>1</V><N>sam</N>\n<S>", 0), 0u) << xml;
    EXPECT_EQ(pj->GetDataForkLen(), 3u);
}

TEST_F(Message, ReaderRefusesWhatItCannotTrust) {
    // Preset to non-null, so the first check shows the reader clears it on refusal.
    char* routing = reinterpret_cast<char*>(1);
    char* auth = nullptr;
    const std::uint8_t byte = 0;
    EXPECT_EQ(message.ExtractRoutageOnlyFromHTTPSBlock(nullptr, 10, &routing, nullptr, nullptr, &auth),
              ZorErr::kNullInput);
    EXPECT_EQ(routing, nullptr);
    EXPECT_EQ(message.ExtractRoutageOnlyFromHTTPSBlock(&byte, 0, &routing, nullptr, nullptr, &auth), ZorErr::kEmpty);
    // A null routing output is refused with kNoXmlFork before the block is read.
    EXPECT_EQ(message.ExtractRoutageOnlyFromHTTPSBlock(&byte, 1, nullptr, nullptr, nullptr, &auth), ZorErr::kNoXmlFork);
    // A pointer to one byte with a claimed length over 1000000000, so the reader must refuse on
    // the length before reading.
    EXPECT_EQ(message.ExtractRoutageOnlyFromHTTPSBlock(&byte, 1000000001, &routing, nullptr, nullptr, &auth),
              ZorErr::kBlockTooLarge);
    // The grey reader refuses a single byte as too short and an oversized length as too large.
    EXPECT_EQ(message.ExtractRoutageOnlyFromGrisBlock(&byte, 1, &routing), ZorErr::kFlatShort);
    EXPECT_EQ(message.ExtractRoutageOnlyFromGrisBlock(&byte, 1000000001, &routing), ZorErr::kBlockTooLarge);

    // Preset to non-null, so a refusal must write null to it.
    TypV2BlockCell* red = reinterpret_cast<TypV2BlockCell*>(1);
    EXPECT_EQ(message.DeCrypterVertFlat(nullptr, 10, "alice.226", hexPassword.c_str(), &red), ZorErr::kNoPointer);
    // The key file name of a received block is a plain file name in the key folder.
    const std::string green(100, 'g');
    // A key file name with a folder part is refused, and the tree output is set to null.
    EXPECT_EQ(message.DeCrypterVertFlat(reinterpret_cast<const std::uint8_t*>(green.data()), green.size(),
                                        ("../" + std::string(kKeyName) + "." + yearCode(false)).c_str(),
                                        hexPassword.c_str(), &red),
              ZorErr::kBadName);
    EXPECT_EQ(red, nullptr);
    // A green length over 1000000000 is refused with kGreenTooLarge.
    EXPECT_EQ(message.DeCrypterVertFlat(&byte, 1000000001, "alice.226", hexPassword.c_str(), &red),
              ZorErr::kGreenTooLarge);
    EXPECT_EQ(message.LoadRedFromUncryptedVertFlat(&byte, 0, &red), ZorErr::kEmpty);

    // A ZORV block without its sign block, around an intact red block.
    BlockTree inner(creator.newTypV2BlockCell());
    // A RED block with only a ROUT sub-block, flattened and then placed as the data of a ZORV
    // block whose XML has no SIGN element.
    EXPECT_EQ(inner->InitCreate(&creator), 0);
    inner->SetBlockName("RED");
    inner->AddSubBlockWithData("ROUT", "<M></M>", nullptr, 0, nullptr);
    Bytes redFlat, zorvFlat, withSign;
    ASSERT_EQ(inner->GetFlatData(&redFlat.data, &redFlat.length, nullptr), 0);
    BlockTree zorv(creator.newTypV2BlockCell());
    EXPECT_EQ(zorv->InitCreate(&creator), 0);
    ASSERT_EQ(zorv->SetData("ZORV", "<NOSIGN/>", redFlat.data, redFlat.length), 0);
    ASSERT_EQ(zorv->GetFlatData(&zorvFlat.data, &zorvFlat.length, nullptr), 0);
    // Without the sign element the loader gives kXmlNotFound and a null tree.
    EXPECT_EQ(message.LoadRedFromUncryptedVertFlat(zorvFlat.data, zorvFlat.length, &red), ZorErr::kXmlNotFound);
    EXPECT_EQ(red, nullptr);
    // A sign block that does not match the red block is not checked here.
    ASSERT_EQ(zorv->SetData("ZORV", "<SIGN>anything</SIGN>", nullptr, 0), 0);
    // Only the XML fork now differs: it carries a SIGN element whose content is never compared
    // with the red block.
    ASSERT_EQ(zorv->GetFlatData(&withSign.data, &withSign.length, nullptr), 0);
    ASSERT_EQ(message.LoadRedFromUncryptedVertFlat(withSign.data, withSign.length, &red), 0);
    BlockTree owner(red);
    EXPECT_NE(red->FindSubBlock("ROUT"), nullptr);
}

TEST_F(Message, KeyFileNameOfTheHttpsReader) {
    LibraryObject<TypZorV2Signature> signer(creator.newTypZorV2Signature());
    std::string pass = kSignerPass;
    ASSERT_EQ(signer->InitCreate(&creator, kSigner, folder().c_str(), pass.data()), 0);
    const std::uint8_t green[4] = {9, 9, 9, 9};
    // Builds an HTTPS block whose grey routing is the given text, around four fixed green bytes.
    auto httpsWith = [&](const std::string& routing, Bytes& https) {
        Bytes grey;
        ASSERT_EQ(message.GetGrisWithReadyXML("", routing.c_str(), green, 4, &grey.data, &grey.length), 0);
        ASSERT_EQ(message.GetPourHTTPS(signer.get(), grey.data, grey.length, &https.data, &https.length), 0);
    };
    struct Row {
        const char* name;
        std::string routing;
        bool askName;
        TypV2ErrorCode expected;
    } rows[] = {
        {"40 characters", "<M><C>" + std::string(36, 'k') + ".226</C><F>sam</F></M>", true, 0},
        {"41 characters", "<M><C>" + std::string(37, 'k') + ".226</C><F>sam</F></M>", true, ZorErr::kNoKeyFileName},
        {"no C", "<M><F>sam</F></M>", true, ZorErr::kNoKeyFileName},
        {"no M", "<C>k.226</C><F>sam</F>", true, ZorErr::kXmlNotFound},
        {"not asked", "<M><F>sam</F></M>", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes https;
        httpsWith(row.routing, https);
        char* routing = nullptr;
        char* auth = nullptr;
        char keyFile[TypV2CryptoInterface::kKeyFileNameSize] = {0};
        Bytes out;
        // When no key file buffer is given, the "<C>" element is not required.
        EXPECT_EQ(
            message.ExtractVertFlatFromHTTPSBlock(https.data, https.length, &routing, row.askName ? keyFile : nullptr,
                                                  nullptr, &out.data, &out.length, &auth),
            row.expected);
        // Success hands back the four green bytes unchanged.
        EXPECT_EQ(out.length, row.expected == 0 ? 4u : 0u);
        EXPECT_EQ(routing != nullptr, row.expected == 0);
        std::free(routing);
        std::free(auth);
    }
}

}  // namespace
