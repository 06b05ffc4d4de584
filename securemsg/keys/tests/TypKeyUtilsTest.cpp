// Key year codes, the IV area size, the time stamp, the search for a
// signature private key file and the key file report.

#include "keys/TypKeyUtils.h"

#include "KeyFileWriter.h"
#include "TestSupport.h"
#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "core/TypV2Utils.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>

using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// The hex password used to write every user key file in these tests. Zorv2KeyInfos takes no
// password, so the reports below are built from the file alone.
const std::string kHexPassword = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

// Each test starts with its own temporary folder and a key utility object initialized with the
// Unix creator; that init must return 0. TearDown calls Kill, so even a failed test releases the
// object.
struct KeyUtilsTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(keyUtils.InitCreate(&creator), 0); }
    void TearDown() override { keyUtils.Kill(); }
    // Returns the current certificate year code as text, used to build this year's file names. The
    // zeroed 8-byte buffer keeps the text terminated, and GetYearCert writes 3 digits into it, as
    // YearCodes checks.
    std::string certYear() {
        char year[8] = {0};
        keyUtils.GetYearCert(year);
        return year;
    }
    TypV2InstanceCreatorRorozorizaravUnix creator;
    TypKeyUtils keyUtils;
    TempFolder dir;
};

// Converts each byte to upper-case hex, high half first: byte 0xA5 gives "A5". Reports are
// compared against this form, so they must print digests in upper case.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// The 2000-byte buffer is filled with 0x01, not zero, so c_str() ends the result at the first zero
// byte the call wrote. A report with no terminator still stops at the string's own zero byte at
// index 2000 and does not run past the buffer.
std::string keyInfos(const std::string& path, std::int64_t flags, TypV2ErrorCode* result) {
    std::string out(2000, '\x01');
    *result = Zorv2KeyInfos(path.c_str(), out.data(), flags);
    return out.c_str();
}

}  // namespace

// The cases give 4096 bytes plus 4096 for each whole MiB of the stream and password areas
// together. 1048575 bytes stays at 4096; 524288 + 524288 = 1048576 reaches 8192; 1048576 + 1048576
// is two MiB, so 4096 + 2 * 4096 = 12288.
TEST_F(KeyUtilsTest, IvAreaSize) {
    struct Case {
        std::uint64_t stream, passwords, expected;
    } cases[] = {
        {0, 0, 4096}, {1048575, 0, 4096}, {1048576, 0, 8192}, {524288, 524288, 8192}, {1048576, 1048576, 12288}};
    for (const auto& c : cases)
        EXPECT_EQ(keyUtils.GetTailleIV(c.stream, c.passwords), c.expected) << c.stream << "+" << c.passwords;
}

// Years since 1900 below 90 are counted a century later: 89 gives certificate code 189 and key
// code 289, the same as 189 itself. From 90 on, the certificate code is the number unchanged. In
// every case the key code is 100 more than the certificate code.
TEST_F(KeyUtilsTest, YearCodes) {
    struct Case {
        int yearsSince1900, key, cert;
    } cases[] = {{124, 224, 124}, {90, 190, 90}, {89, 289, 189}, {189, 289, 189}, {100, 200, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(TypKeyUtils::keyYearCode(c.yearsSince1900), c.key) << c.yearsSince1900;
        EXPECT_EQ(TypKeyUtils::certificateYearCode(c.yearsSince1900), c.cert) << c.yearsSince1900;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char key[8] = {0}, cert[8] = {0};
    // Both getters write the code into the caller's buffer and return 3, its length. For a current
    // tm_year of 90 or more, the text is tm_year + 100 for the key and tm_year for the
    // certificate.
    EXPECT_EQ(keyUtils.GetYearZorvanelKey(key), 3);
    EXPECT_EQ(keyUtils.GetYearCert(cert), 3);
    EXPECT_EQ(std::string(key), std::to_string(local.tm_year + 100));
    EXPECT_EQ(std::string(cert), std::to_string(local.tm_year));
    char name[64];
    // A key name is the base name, a dot and the certificate year code, not the key year code.
    keyUtils.GetZorvanelKeyName("abc", name);
    EXPECT_EQ(std::string(name), "abc." + certYear());
}

// The stamp is the day of the year, the seconds since midnight and the given number, joined by
// dots; the call returns its length. Day 0 at 5 seconds with 42 gives "0.5.42", six characters.
TEST_F(KeyUtilsTest, TimeStamp) {
    std::tm local{};
    local.tm_yday = 0;
    local.tm_sec = 5;
    char out[64];
    EXPECT_EQ(TypKeyUtils::timeStamp(local, 42, out), 6);
    EXPECT_STREQ(out, "0.5.42");
    // 23 * 3600 + 59 * 60 + 59 = 86399, the last second of day 364.
    local.tm_yday = 364, local.tm_hour = 23, local.tm_min = 59, local.tm_sec = 59;
    TypKeyUtils::timeStamp(local, 7, out);
    EXPECT_STREQ(out, "364.86399.7");
    // The stamp of the current time must match both its returned length and the pattern: at most
    // three digits of day, at most five of seconds, then the number.
    const std::int64_t n = keyUtils.GetTimeStamp(out);
    EXPECT_EQ(n, static_cast<std::int64_t>(std::strlen(out)));
    EXPECT_TRUE(std::regex_match(out, std::regex("[0-9]{1,3}\\.[0-9]{1,5}\\.[0-9]+"))) << out;
}

// With no match the call returns kNoSignKey and empties the found name. Only files named exactly
// base, a letter, this year's certificate code and ".key" count, and of those the latest letter
// wins. So x.q beats x.a, while x.z.100.key has another year and xx.z another base name.
TEST_F(KeyUtilsTest, SignPrivateKeySearchTakesTheLastLetter) {
    char found[TypKeyUtils::kMaxSignKeyFileName + 1];
    EXPECT_EQ(keyUtils.GetSignPrivateKey("x", dir.folder().c_str(), found), ZorErr::kNoSignKey);
    EXPECT_STREQ(found, "");
    writeFile(dir.file("x.a." + certYear() + ".key"), "k");
    EXPECT_EQ(keyUtils.GetSignPrivateKey("x", dir.folder().c_str(), found), 0);
    EXPECT_EQ(std::string(found), "x.a." + certYear() + ".key");
    writeFile(dir.file("x.q." + certYear() + ".key"), "k");
    writeFile(dir.file("x.z.100.key"), "k");  // another year is not looked at
    writeFile(dir.file("xx.z." + certYear() + ".key"), "k");
    EXPECT_EQ(keyUtils.GetSignPrivateKey("x", dir.folder().c_str(), found), 0);
    EXPECT_EQ(std::string(found), "x.q." + certYear() + ".key");
}

// The found name must fit in kMaxSignKeyFileName characters, the size of the caller's buffer less
// its zero byte.
TEST_F(KeyUtilsTest, SignPrivateKeyNameMustFitItsField) {
    char found[TypKeyUtils::kMaxSignKeyFileName + 1];
    const std::string longest(34, 's');  // 34 + ".z.NNN.key" = 44 characters
    writeFile(dir.file(longest + ".z." + certYear() + ".key"), "k");
    ASSERT_EQ(keyUtils.GetSignPrivateKey(longest.c_str(), dir.folder().c_str(), found), 0);
    EXPECT_EQ(std::strlen(found), TypKeyUtils::kMaxSignKeyFileName);
    // One more character in the base name makes the name 45 characters long, and the call refuses
    // it with kBadName.
    EXPECT_EQ(keyUtils.GetSignPrivateKey((longest + "s").c_str(), dir.folder().c_str(), found), ZorErr::kBadName);
}

// With flags 0 the report holds the read-only state, the file length, the digest stored at bytes
// 160 to 179 of the file, and 1 when that digest matches. With flags 1 the decoded header goes
// between the file length and the key data.
TEST_F(KeyUtilsTest, ReportOfAnIntactKeyFile) {
    keyfile::Header h;
    h.offsetOTPChiffrement = 300, h.offsetOTPassword = 64, h.nummessage = 3, h.kochiffres = 900;
    const auto key = keyfile::writeUserKey(dir.file("alice.224"), kHexPassword, 8192, 4096, h);
    // Preset to 1 so that a call which never set the result fails the check.
    TypV2ErrorCode result = 1;
    const std::string digest = hex(key.bytes.substr(160, 20));
    EXPECT_EQ(keyInfos(key.path, 0, &result), "<KeyInfo><readonly>0</readonly><filelength>" +
                                                  std::to_string(key.bytes.size()) + "</filelength><KeyData><sha1>" +
                                                  digest + "</sha1><sha1isOK>1</sha1isOK></KeyData></KeyInfo>");
    EXPECT_EQ(result, 0);

    const std::string withHeader = keyInfos(key.path, 1, &result);
    EXPECT_EQ(result, 0);
    // Values this test does not set, such as year, ID, name, serial and serveurkey, come from
    // keyfile::Header's defaults. The area lengths are the 8192 and 4096 given to writeUserKey,
    // and sha1sha4ivgroup is bytes 180 to 199 of the file.
    const std::string expectedHeader =
        "<KeyHeader><KeyVersion>2</KeyVersion><Year>2024</Year><lenID>7</lenID><ID>ID-0001</ID><lenName>8</lenName>"
        "<Name>Test Key</Name><lenOTPChiffrement>8192</lenOTPChiffrement><lenOTPassword>4096</lenOTPassword>"
        "<serial>77</serial><usage><offsetOTPChiffrement>300</offsetOTPChiffrement><offsetOTPassword>64"
        "</offsetOTPassword><MIDOTPChiffrement>0</MIDOTPChiffrement><MIDOTPassword>0</MIDOTPassword><nummessage>3"
        "</nummessage><kochiffres>900</kochiffres></usage><sha1>" +
        digest + "</sha1><sha1sha4ivgroup>" + hex(key.bytes.substr(180, 20)) +
        "</sha1sha4ivgroup><serveurkey>9</serveurkey></KeyHeader>";
    EXPECT_NE(withHeader.find("</filelength>" + expectedHeader + "<KeyData>"), std::string::npos) << withHeader;
}

// An ID is printed only for lenID 1 to 31, and a name only for lenName 1 to 39; lengths of 0, 32
// and 40 leave the value out. Both length elements are printed in every case.
TEST_F(KeyUtilsTest, ReportLeavesOutIdAndNameOfUnusualLengths) {
    struct Case {
        std::int32_t lenID, lenName;
        bool id, name;
    } cases[] = {{0, 39, false, true}, {32, 40, false, false}, {31, 0, true, false}, {1, 1, true, true}};
    for (const auto& c : cases) {
        keyfile::Header h;
        h.id = std::string(32, 'i'), h.name = std::string(40, 'n');  // fields full: the report holds no zero byte
        h.lenID = c.lenID, h.lenName = c.lenName;
        const auto key = keyfile::writeUserKey(dir.file("k.224"), kHexPassword, 4096, 4096, h);
        TypV2ErrorCode result = 1;
        const std::string report = keyInfos(key.path, 1, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(report.find("<ID>") != std::string::npos, c.id) << c.lenID;
        EXPECT_EQ(report.find("<Name>") != std::string::npos, c.name) << c.lenName;
        EXPECT_NE(report.find("<lenID>"), std::string::npos);
        EXPECT_NE(report.find("<lenName>"), std::string::npos);
    }
}

// Counters printed with 20 characters come out whole, and the longest report
// fits the caller's 1052 bytes.
TEST_F(KeyUtilsTest, ReportKeepsLongNumbersWhole) {
    constexpr std::uint64_t kLongest = 0x8000000000000000u;  // printed as -9223372036854775808
    keyfile::Header h;
    // INT32_MIN prints as -2147483648, eleven characters, the longest text an int32 can take.
    h.keyVersion = h.year = INT32_MIN;
    // 31 and 39 are the longest ID and name the report still prints, as the test above shows.
    h.id = std::string(31, 'i'), h.name = std::string(39, 'n');
    h.serial = h.offsetOTPChiffrement = h.offsetOTPassword = h.midOTPChiffrement = h.midOTPassword = h.nummessage =
        h.kochiffres = kLongest;
    h.serveurkey = 255;
    const auto key = keyfile::writeUserKey(dir.file("long.224"), kHexPassword, 4096, 4096, h);
    std::string out(2000, '\x01');
    EXPECT_EQ(Zorv2KeyInfos(key.path.c_str(), out.data(), 1), 0);
    const std::string report = out.c_str();
    EXPECT_LE(report.size(), TypKeyUtils::kMaxKeyInfosLength);
    EXPECT_EQ(out[report.size() + 1], '\x01') << "nothing written behind the report";
    for (const char* tag : {"serial", "offsetOTPChiffrement", "offsetOTPassword", "MIDOTPChiffrement", "MIDOTPassword",
                            "nummessage", "kochiffres"}) {
        const std::string element = std::string("<") + tag + ">-9223372036854775808</" + tag + ">";
        EXPECT_NE(report.find(element), std::string::npos) << element << " in " << report;
    }
    EXPECT_NE(report.find("<KeyVersion>-2147483648</KeyVersion><Year>-2147483648</Year>"), std::string::npos);
    EXPECT_NE(report.find("</KeyHeader><KeyData>"), std::string::npos);
}

TEST_F(KeyUtilsTest, ReportOfDamagedAndShortFiles) {
    auto key = keyfile::writeUserKey(dir.file("k.224"), kHexPassword, 4096, 4096);
    TypV2ErrorCode result = 1;

    std::string damaged = key.bytes;
    // Flipping the lowest bit of the last byte leaves the file's shape intact. The report still
    // comes out whole, with sha1isOK 0, and the call returns 0: a digest mismatch is reported, not
    // returned as an error.
    damaged[damaged.size() - 1] ^= 1;
    writeFile(key.path, damaged);
    EXPECT_NE(keyInfos(key.path, 0, &result).find("<sha1isOK>0</sha1isOK>"), std::string::npos);
    EXPECT_EQ(result, 0);

    // A 100-byte file is too short for the header. Even with flags 1 the report stops after the
    // file length, and the call returns kRead.
    writeFile(key.path, key.bytes.substr(0, 100));
    EXPECT_EQ(keyInfos(key.path, 1, &result), "<KeyInfo><readonly>0</readonly><filelength>100</filelength></KeyInfo>");
    EXPECT_EQ(result, ZorErr::kRead);

    // An OTPassword area as large as the file.
    std::string tooLarge = key.bytes;
    // Writes the file's size into the 8 bytes at offset 96. The report then holds an empty KeyData
    // element, and the call returns kAreaTooLarge.
    keyfile::putBig(tooLarge, 96, tooLarge.size(), 8);
    writeFile(key.path, tooLarge);
    EXPECT_EQ(keyInfos(key.path, 0, &result), "<KeyInfo><readonly>0</readonly><filelength>" +
                                                  std::to_string(tooLarge.size()) +
                                                  "</filelength><KeyData></KeyData></KeyInfo>");
    EXPECT_EQ(result, ZorErr::kAreaTooLarge);

    // A missing file gives an empty KeyInfo element and kOpen. A null path and a null buffer are
    // told apart by their codes.
    EXPECT_EQ(keyInfos(dir.file("none"), 0, &result), "<KeyInfo></KeyInfo>");
    EXPECT_EQ(result, ZorErr::kOpen);
    char out[16];
    EXPECT_EQ(Zorv2KeyInfos(nullptr, out, 0), ZorErr::kNullInput);
    EXPECT_EQ(Zorv2KeyInfos(key.path.c_str(), nullptr, 0), ZorErr::kNullBuffer);
}

// A key file that its permissions leave read-only. Root may write anything,
// so there the report is made by a child that runs as an ordinary user.
TEST_F(KeyUtilsTest, ReportOfAReadOnlyKeyFile) {
    const auto key = keyfile::writeUserKey(dir.file("k.224"), kHexPassword, 4096, 4096);
    // 0444 removes every write bit, so the report must print readonly 1.
    ASSERT_EQ(::chmod(key.path.c_str(), 0444), 0);
    std::string report;
    if (::geteuid() != 0) {
        TypV2ErrorCode result = 1;
        report = keyInfos(key.path, 0, &result);
        EXPECT_EQ(result, 0);
    } else {
        // The child drops to uid and gid 65534, and must still reach the file through the folder.
        ASSERT_EQ(::chmod(dir.folder().c_str(), 0755), 0);
        const testsupport::ProgramRun run = testsupport::runInChild([&](int output) {
            // The group is changed first: once setuid gives up root, the process can no longer
            // change its group. Exit status 2 marks a failed drop, 1 a failed report.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
            char out[2000];
            TypV2ErrorCode result = Zorv2KeyInfos(key.path.c_str(), out, 0);
            (void)!::write(output, out, std::strlen(out));
            return result == 0 ? 0 : 1;
        });
        EXPECT_EQ(run.exitStatus, 0) << run.how();
        report = run.out;
    }
    // rfind with position 0 returns 0 only when the report starts with this text.
    EXPECT_EQ(report.rfind("<KeyInfo><readonly>1</readonly>", 0), 0u) << report;
    EXPECT_NE(report.find("<sha1isOK>1</sha1isOK>"), std::string::npos) << report;
}
