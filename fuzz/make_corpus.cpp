// Writes the seed corpus of every fuzz target: small valid inputs made with
// the library's own writers and the test key files (flat blocks, green
// blocks, key files), sign blocks made with the fuzz signer's private key,
// and short texts for the text parsers.
//
//   make_corpus CORPUS_FOLDER SIGNER_PRIVATE_KEY.pem
//
// The signer's certificate (data/fuzzsigner.pem) must belong to the key.

#include "FuzzKeys.h"
#include "FuzzSupport.h"
#include "blocks/TypV2BlockCell.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "otp/TypZorvanelV2.h"

#include <mbedtls/base64.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// This is set from argv[1] in main before any seed is written.
std::string corpus;
int written = 0;

// Each target gets a subfolder named after it. A seed with the same name is overwritten, because
// writeBytes truncates.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string folder = corpus + "/" + target;
    std::filesystem::create_directories(folder);
    fuzzsupport::writeBytes(folder + "/" + name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++written;
}

std::string base64(const std::string& bytes) {
    // Twice the input plus 8 bytes exceeds Base64's 4 characters per 3 bytes; for example, 3 bytes
    // need 4 and get 14. length holds what was actually written.
    std::vector<unsigned char> out(bytes.size() * 2 + 8);
    std::size_t length = 0;
    mbedtls_base64_encode(out.data(), out.size(), &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size());
    return std::string(reinterpret_cast<char*>(out.data()), length);
}

std::string flatOf(TypV2BlockCell* block) {
    std::uint8_t* flat = nullptr;
    std::uint64_t length = 0;
    // The library allocates the flat buffer and it is released with free. A block that will not
    // flatten ends the program with status 1.
    if (block->GetFlatData(&flat, &length, nullptr) != 0) {
        std::fprintf(stderr, "make_corpus: a block does not flatten\n");
        std::exit(1);
    }
    std::string bytes(reinterpret_cast<char*>(flat), length);
    std::free(flat);
    return bytes;
}

// This routing text is shared by the red trees, the grey and HTTPS blocks and the routing_xml
// seeds. Its subject is Base64 of UTF-8 text.
const std::string kRouting =
    "<M><C>fuzz.224</C><F>sam</F><R>sam</R><I>ID-1</I><TE>2026-03-05 10:00:00</TE><D>bob@x.fr,carol@z.fr</D>"
    "<CC>dan@y.fr</CC><S>" +
    base64("Réunion de lundi") + "</S></M>";

// A red block tree: routing, a text with its sign block, two attachments.
BlockTree redTree(TypV2InstanceCreator& creator, int attachments) {
    BlockTree red(new TypV2BlockCell);
    FUZZ_CHECK(red->InitCreate(&creator) == 0);
    red->SetBlockName("RED");
    const std::string text = "Bonjour,\r\nle texte.\r\n";
    // The routing sub-block carries XML only, with no data bytes.
    red->AddSubBlockWithData("ROUT", kRouting.c_str(), nullptr, 0, nullptr);
    red->AddSubBlockWithData("TEXT", "<SIGN><N>sam</N>\n<S>AAAA</S></SIGN>",
                             reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr);
    for (int i = 0; i < attachments; ++i) {
        // Attachment names are Base64 like the subject; index 0 gives "piece0.txt".
        const std::string xml = "<AT><N>" + base64("piece" + std::to_string(i) + ".txt") + "</N></AT>";
        const std::string bytes = "contenu " + std::to_string(i);
        red->AddSubBlockWithData("PJ", xml.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 nullptr);
    }
    return red;
}

// The flat block target appends the digest trailer itself.
std::string withoutDigest(const std::string& flat) { return flat.substr(0, flat.size() - 64); }

void flatBlocks(TypV2InstanceCreator& creator) {
    // Each flat seed drops the last 64 bytes of the flat form, so the SHA-512 the target appends
    // rebuilds a matching trailer.
    seed("flat_block", "red-0", withoutDigest(flatOf(redTree(creator, 0).get())));
    seed("flat_block", "red-2", withoutDigest(flatOf(redTree(creator, 2).get())));
    BlockTree leaf(new TypV2BlockCell);
    FUZZ_CHECK(leaf->InitCreate(&creator) == 0);
    leaf->SetData("DATA", kRouting.c_str(), reinterpret_cast<const std::uint8_t*>("green"), 5);
    seed("flat_block", "grey", withoutDigest(flatOf(leaf.get())));
    BlockTree empty(new TypV2BlockCell);
    FUZZ_CHECK(empty->InitCreate(&creator) == 0);
    // An empty name, no XML and no data give the smallest block the writer makes.
    empty->SetData("", nullptr, nullptr, 0);
    seed("flat_block", "empty", withoutDigest(flatOf(empty.get())));
    // Eight empty top blocks side by side: a chain the loader takes, that
    // has no flat form of its own.
    std::string siblings(8 * TypV2BlockCell::kHeaderSize, '\0');
    // Only the first header byte is set; every other byte of the eight headers stays zero.
    siblings[0] = TypV2BlockCell::kFormat;
    seed("flat_block", "top-siblings", siblings);
}

void greenBlocks(TypV2InstanceCreator& creator) {
    // The cipher moves the key files' offsets: it works on copies.
    const std::string folder = fuzzsupport::scratchFolder();
    // Only the files written matter here; the returned contents are not used.
    fuzzkeys::writeKeyFiles(folder);
    const std::string hexPassword = fuzzkeys::hexPassword();
    for (int attachments : {0, 1}) {
        BlockTree red = redTree(creator, attachments);
        BlockTree zorv(new TypV2BlockCell);
        FUZZ_CHECK(zorv->InitCreate(&creator) == 0);
        const std::string redFlat = flatOf(red.get());
        // The ZORV block carries the whole red flat form as its data.
        zorv->SetData("ZORV", "<SIGN><N>sam</N>\n<S>AAAA</S></SIGN>",
                      reinterpret_cast<const std::uint8_t*>(redFlat.data()), redFlat.size());
        const std::string zorvFlat = flatOf(zorv.get());
        // The same block as the reader finds it under the layers: offsets 0,
        // a lead of 8 bytes (its length, then the mask), the masked data, and
        // a tail that ends in its length and fills the last AES block.
        std::string plain(1, '\x08');
        const std::string mask = "\x5a\x13\x77\x2c\x91\x06\xe4";
        plain += mask;
        // Each data byte k is XORed with mask[k % 7], so the seven mask bytes repeat.
        for (std::size_t k = 0; k < zorvFlat.size(); ++k) plain += static_cast<char>(zorvFlat[k] ^ mask[k % 7]);
        // The tail pads to the next 16-byte boundary; for example, 100 bytes of plain get a tail
        // of 12, giving 112.
        std::size_t tail = 16 - plain.size() % 16;
        if (tail == 0) tail = 16;
        // tail - 1 filler bytes come first, then the tail length as the last byte.
        plain += std::string(tail - 1, '\x33') + static_cast<char>(tail);
        // The odd first byte sends the green_block target through its layering path. The 24 zero
        // bytes are the three 8-byte offsets, all 0.
        seed("green_block", "plain-" + std::to_string(attachments),
             std::string(1, '\x01') + std::string(24, '\0') + plain);
        TypZorvanelV2 cipher;
        std::uint8_t* green = nullptr;
        std::int64_t greenLength = 0;
        // The cipher reads the key files in folder and returns an allocated green block and its
        // length. Any failure ends the program.
        if (cipher.InitCreate(&creator, fuzzkeys::kKeyName, folder.c_str(), hexPassword.c_str()) != 0 ||
            cipher.Low_crypter3(reinterpret_cast<const std::uint8_t*>(zorvFlat.data()),
                                static_cast<std::int64_t>(zorvFlat.size()), &green, &greenLength,
                                fuzzkeys::kYearCode) != 0) {
            std::fprintf(stderr, "make_corpus: the cipher failed\n");
            std::exit(1);
        }
        // The even first byte makes the target take these bytes as received.
        seed("green_block", "message-" + std::to_string(attachments),
             std::string(1, '\0') + std::string(reinterpret_cast<char*>(green), static_cast<std::size_t>(greenLength)));
        std::free(green);
        cipher.Kill();
    }
}

// Both user seeds rewrite the same "small" file; only the returned bytes become seeds.
void keyFiles() {
    const std::string folder = fuzzsupport::scratchFolder();
    keyfile::Header header;
    seed("key_header", "user",
         keyfile::writeUserKey(folder + "small", fuzzkeys::hexPassword(), 4096, 4096, header).bytes);
    // These offsets sit near the ends of the 4096-byte sizes, so the second seed differs from the
    // first only in its header.
    header.offsetOTPChiffrement = 4000;
    header.offsetOTPassword = 4064;
    seed("key_header", "user-used",
         keyfile::writeUserKey(folder + "small", fuzzkeys::hexPassword(), 4096, 4096, header).bytes);
    seed("key_header", "master", keyfile::writeMasterKey(folder + "master", 4096).bytes);
    // This seed is only the header bytes of a default Header.
    seed("key_header", "header-only", keyfile::headerBytes(keyfile::Header{}, 4096, 4096));
}

// A PKCS#1 v1.5 type 1 block of the key's length around payload, turned
// into a signature with the private key.
std::string signPayload(mbedtls_pk_context& key, const std::string& payload) {
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(key);
    // block is the key's modulus length: 00 01, FF filler, a 00, then the payload. With a 256-byte
    // key and "Bonjour", the zero lands at index 248 and the payload at 249 to 255. An empty
    // payload puts the zero in the last byte.
    const std::size_t length = mbedtls_rsa_get_len(rsa);
    std::string block(length, '\xFF');
    block[0] = 0;
    block[1] = 1;
    block[length - payload.size() - 1] = 0;
    block.replace(length - payload.size(), payload.size(), payload);
    std::string signature(length, '\0');
    // This is a raw private-key operation: block is used exactly as built, with no further
    // padding.
    if (mbedtls_rsa_private(rsa, nullptr, nullptr, reinterpret_cast<const unsigned char*>(block.data()),
                            reinterpret_cast<unsigned char*>(signature.data())) != 0) {
        std::fprintf(stderr, "make_corpus: the private key does not sign\n");
        std::exit(1);
    }
    return signature;
}

std::string signBlockOf(mbedtls_pk_context& key, const std::string& payload) {
    const std::string text = base64(signPayload(key, payload));
    std::string wrapped;
    // A newline follows every 64th character. A 256-byte signature gives 344 characters and 5
    // newlines, with the last 24 characters unbroken.
    for (std::size_t i = 0; i < text.size(); ++i) {
        wrapped += text[i];
        if ((i + 1) % 64 == 0) wrapped += '\n';
    }
    return "<SIGN><N>fuzzsigner</N>\n<S>" + wrapped + "</S></SIGN>";
}

void signBlocks(TypV2InstanceCreator& creator, const char* keyPath) {
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    // The key file must parse without a password and hold an RSA key; anything else ends the
    // program.
    if (mbedtls_pk_parse_keyfile(&key, keyPath, nullptr) != 0 || mbedtls_pk_get_type(&key) != MBEDTLS_PK_RSA) {
        std::fprintf(stderr, "make_corpus: cannot read the signer's key %s\n", keyPath);
        std::exit(1);
    }
    int n = 0;
    // Three payloads, including the empty one, give block-0 to block-2.
    for (const std::string& payload : {std::string("Bonjour"), std::string("<M><C>fuzz.224</C></M>"), std::string()})
        seed("sign_block", "block-" + std::to_string(n++), signBlockOf(key, payload));
    // This names a signer other than fuzzsigner, with an unchanged body.
    seed("sign_block", "unknown-signer", "<SIGN><N>nobody</N>\n<S>AAAA</S></SIGN>");

    // An HTTPS block: the grey flat under a sign block of its SHA-512 digest.
    BlockTree grey(new TypV2BlockCell);
    FUZZ_CHECK(grey->InitCreate(&creator) == 0);
    grey->SetData("DATA", kRouting.c_str(), reinterpret_cast<const std::uint8_t*>("green"), 5);
    const std::string greyFlat = flatOf(grey.get());
    unsigned char digest[64];
    // The digest covers the grey block's complete flat form, trailer included.
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(greyFlat.data()), greyFlat.size(), digest, 0);
    const std::string signBlock = signBlockOf(key, std::string(reinterpret_cast<char*>(digest), 64));
    BlockTree auth(new TypV2BlockCell);
    FUZZ_CHECK(auth->InitCreate(&creator) == 0);
    // The AUTH block holds the sign block as its XML and the grey flat form as its data.
    auth->SetData("AUTH", signBlock.c_str(), reinterpret_cast<const std::uint8_t*>(greyFlat.data()), greyFlat.size());
    // This seed goes to flat_block because that target also runs the HTTPS routing reader.
    seed("flat_block", "https", withoutDigest(flatOf(auth.get())));
    mbedtls_pk_free(&key);
}

void texts() {
    seed("signature_payload", "short", "Bonjour");
    seed("signature_payload", "empty", "");
    seed("signature_payload", "digest", std::string(40, '\x42'));
    // This is a 64-byte type 1 block shape with its zero at index 40, leaving 23 bytes of payload.
    std::string block(64, '\xFF');
    block[0] = 0;
    block[1] = 1;
    block[40] = 0;
    seed("signature_payload", "block", block);

    seed("routing_xml", "routing", kRouting);
    seed("routing_xml", "long-form-date",
         "<M><F>sam</F><I>ID</I><TE>2026-03-05 10:00:00 -05</TE><D>a@b.fr</D><S></S></M>");
    seed("routing_xml", "ready",
         "<M><C>bob.299</C><F>sam</F><R>r@w.fr</R><I>ID</I><TE>2026-03-05 10:00:00</TE><D>x@y.fr;\"Nom\" "
         "<z@y.fr></D><S>" +
             base64(std::string(90, 'e')) + "</S></M>");

    seed("xml_light", "routing", std::string("\x01\x01\x00\x00", 4) + "M" + kRouting);
    seed("xml_light", "second", std::string("\x02\x02\x00\x10", 4) + "CC" + "<CC>a</CC><CC>b</CC>");

    int d = 0;
    // The two malformed dates, with out-of-range fields and letters, reach the date parser's
    // refusal paths.
    for (const char* date : {"2026-03-05 10:00:00", "2024-02-29 23:59:59 +01", "1999-12-31 00:00:00 -11",
                             "2026-13-45 99:99:99", "abcd-ef-gh ij:kl:mn +zz"})
        seed("mime_date", "date-" + std::to_string(d++), date);

    // The first byte is the maximum. 0x40 is 64, more than the 24-character text, so nothing is
    // cut; the UTF-8 seed's 0x10 allows only 16 bytes.
    seed("long_string", "ascii", std::string("\x40", 1) + "Ligne un\r\nLigne deux\nfin");
    seed("long_string", "utf8", std::string("\x10", 1) + "Réunion à l'été ✓ 😀");

    seed("mime_encoders", "text",
         std::string("\x4e", 1) + "Bonjour à tous,\r\nune ligne = un texte \t\r\n" + std::string(100, 'x'));
    seed("mime_encoders", "subject", std::string("\x00", 1) + "Réunion de lundi — ordre du jour ✓");

    // An explicit length keeps the zero bytes that separate the words for the getopt2 target.
    seed("getopt2", "decrypt", std::string("-s\0in.key\0-d\0out.key\0-a\0d\0-c\0-k\0CODE", 33));
    seed("getopt2", "grouped",
         std::string("-vc\0-sfile\0-b\0"
                     "12\0rest",
                     22));

    seed("pipesend_reply", "one-piece", std::string("\x0c", 1) + "OK 200\r\n.\r\n!");
    seed("pipesend_reply", "split",
         std::string("\x07", 1) + "OK 200\r" + std::string("\x02", 1) + "\n." + std::string("\x03", 1) + "\r\nX");
    seed("pipesend_reply", "zero",
         std::string("\x05", 1) + std::string("ab\0cd", 5) + std::string("\x05", 1) + "\r\n.\r\n");

    // After the occurrence byte 1, the second byte indexes the target's tag table: 2 picks
    // PAYLOAD, 4 picks FILE and 0 picks ERR.
    seed("answer_xml", "slice",
         std::string("\x01\x02", 2) + "<ERR>0</ERR><PAYLOAD>" + base64("key bytes") + "</PAYLOAD>");
    seed("answer_xml", "files",
         std::string("\x01\x04", 2) +
             "<FILES><FILE><KEYID>12</KEYID><TYPE>2</TYPE><FILENAME>alice.224</FILENAME>"
             "<FRAGQTE>3</FRAGQTE><ENCTYPE>1</ENCTYPE></FILE></FILES><NBKEYS>1</NBKEYS>");
    // The number is -2^63, surrounded by blanks, so the reader meets the lowest 64-bit value.
    seed("answer_xml", "number", std::string("\x01\x00", 2) + "<ERR> -9223372036854775808 </ERR>");

    seed("open_url", "link", "zorvanel://mediaid=ABC123&otp=987654");
    // The encoded link ends in an incomplete escape, "%2".
    seed("open_url", "encoded", "zorvanel:%2F%2Fmediaid%3DM%C3%A9dia%26otp=1%2");
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly two arguments are required. A wrong count prints the usage and returns 2, while any
    // failing stage exits with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus CORPUS_FOLDER SIGNER_PRIVATE_KEY.pem\n");
        return 2;
    }
    corpus = argv[1];
    TypV2InstanceCreatorUnix creator;
    flatBlocks(creator);
    greenBlocks(creator);
    keyFiles();
    signBlocks(creator, argv[2]);
    texts();
    // The count covers every seed written across all targets.
    std::printf("make_corpus: %d seeds in %s\n", written, corpus.c_str());
    return 0;
}
