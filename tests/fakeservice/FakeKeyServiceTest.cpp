// The fake key service itself: scripted sequences, match pairs, dropped
// connections, the request record and certificate checking against its CA.
#include "FakeKeyService.h"
#include "TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace {

struct Reply {
    CURLcode code;
    std::string body;
};

size_t collect(char *data, size_t size, size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

Reply fetch(const std::string &url, const std::string &ca, const char *post = nullptr) {
    CURL *curl = curl_easy_init();
    Reply reply{CURLE_OK, {}};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(testsupport::deadline().count()));
    reply.code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return reply;
}

class FakeKeyServiceTest : public ::testing::Test {
protected:
    FakeKeyService service;
};

TEST_F(FakeKeyServiceTest, SequenceRepeatsItsLastAnswerAndRestartsWhenReplaced) {
    service.setAnswers("/a", {FakeAnswer::text("one"), FakeAnswer::text("two")});
    const std::string url = service.baseUrl() + "/a";
    EXPECT_EQ(fetch(url, service.caFile()).body, "one");
    EXPECT_EQ(fetch(url, service.caFile()).body, "two");
    EXPECT_EQ(fetch(url, service.caFile()).body, "two");
    service.setAnswers("/a", {FakeAnswer::text("three")});
    EXPECT_EQ(fetch(url, service.caFile()).body, "three");
    EXPECT_EQ(fetch(service.baseUrl() + "/unscripted", service.caFile()).body, "");
}

// A script replaced twice between two requests may come back with the inode
// (file systems reuse them), the time stamp (within one clock tick) and the
// size of the one the service read before; it must still be read anew.
TEST_F(FakeKeyServiceTest, ScriptThatLooksLikeTheOneReadBeforeIsReadAgain) {
    const std::string url = service.baseUrl() + "/a";
    const std::string script = service.folder() + "/script";
    service.setAnswers("/a", {FakeAnswer::text("one")});
    EXPECT_EQ(fetch(url, service.caFile()).body, "one");
    struct stat read {};
    ASSERT_EQ(stat(script.c_str(), &read), 0);
    service.setAnswers("/a", {FakeAnswer::text("two")});
    service.setAnswers("/a", {FakeAnswer::text("six")});
    const struct timespec times[2] = {read.st_atim, read.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(stat(script.c_str(), &now), 0);
    ASSERT_EQ(now.st_size, read.st_size);
    // Whether the inode came back is the file system's choice (ext4 gives
    // it back); the answer must be the new one either way.
    EXPECT_EQ(fetch(url, service.caFile()).body, "six");
}

TEST_F(FakeKeyServiceTest, MatchPairsSelectAnEntryFromQueryOrFormBody) {
    service.setAnswers("/k", {FakeAnswer::text("any")});
    service.setAnswers("/k", {FakeAnswer::text("k1-2")}, "keyid=K%201&fragnum=2");
    EXPECT_EQ(fetch(service.baseUrl() + "/k?keyid=K%201&fragnum=2", service.caFile()).body, "k1-2");
    EXPECT_EQ(fetch(service.baseUrl() + "/k", service.caFile(), "fragnum=2&keyid=K+1").body, "k1-2");
    EXPECT_EQ(fetch(service.baseUrl() + "/k", service.caFile(), "fragnum=3&keyid=K+1").body, "any");
}

TEST_F(FakeKeyServiceTest, DroppedConnectionFailsTheTransfer) {
    service.setAnswers("/drop", {FakeAnswer::drop(), FakeAnswer::text("")});
    EXPECT_NE(fetch(service.baseUrl() + "/drop", service.caFile()).code, CURLE_OK);
    const Reply empty = fetch(service.baseUrl() + "/drop", service.caFile());
    EXPECT_EQ(empty.code, CURLE_OK);
    EXPECT_EQ(empty.body, "");
}

TEST_F(FakeKeyServiceTest, RecordsEveryRequestInOrder) {
    fetch(service.baseUrl() + "/x?a=1%262", service.caFile());
    fetch(service.baseUrl() + "/y", service.caFile(), "umid=AB%2FC&otp=");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/x");
    EXPECT_EQ(seen[0].query, "a=1%262");
    EXPECT_EQ(seen[0].field("a"), "1&2");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "umid=AB%2FC&otp=");
    EXPECT_EQ(seen[1].fieldNames(), (std::vector<std::string>{"umid", "otp"}));
    EXPECT_EQ(seen[1].field("umid"), "AB/C");
    EXPECT_TRUE(seen[1].hasField("otp"));
    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(FakeKeyServiceTest, RequestStillBeingRecordedIsNotReadHalfWritten) {
    // What a reader may meet while the server appends a request: its line cut short.
    const std::string record = service.folder() + "/record";
    testsupport::writeFile(record, "GET\t/a\t\t\nPOST\t/b\t\t756d69");
    EXPECT_EQ(service.requests().size(), 1u);
    testsupport::writeFile(record, "GET\t/a\t\t\nPOST\t/b\t\t756d69643d41\n");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "umid=A");
}

TEST_F(FakeKeyServiceTest, CertificateIsCheckedAgainstTheTestCa) {
    service.setAnswers("/a", {FakeAnswer::text("ok")});
    // Without the test CA the system store does not know the server.
    EXPECT_NE(fetch(service.baseUrl() + "/a", "").code, CURLE_OK);
    EXPECT_EQ(fetch("https://localhost:" + std::to_string(service.port()) + "/a", service.caFile()).body, "ok");
}

TEST(FakeKeyServiceBase64, EncodesStandardAlphabetWithPadding) {
    EXPECT_EQ(FakeKeyService::base64(""), "");
    EXPECT_EQ(FakeKeyService::base64("f"), "Zg==");
    EXPECT_EQ(FakeKeyService::base64("fo"), "Zm8=");
    EXPECT_EQ(FakeKeyService::base64("foo"), "Zm9v");
    EXPECT_EQ(FakeKeyService::base64(std::string("\xff\xfe", 2)), "//4=");
}

}  // namespace
