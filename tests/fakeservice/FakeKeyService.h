#pragma once

// A local stand-in for the key service, for tests (library target
// `fakeservice_fixture`, plain C++, no Qt).
//
// Making a FakeKeyService creates a temporary folder, a test CA and a server
// certificate for 127.0.0.1 / localhost in it (openssl command line), starts
// fake_key_service.py (HTTPS on 127.0.0.1, port chosen by the system) and
// returns once it listens; the destructor stops it and removes the folder.
// It throws std::runtime_error when the server cannot be started.
//
//   FakeKeyService service;
//   service.exportSettings();   // KEYFETCH_CA_FILE, KEYFETCH_DIRECTORY_HOST and
//                               // KEYFETCH_SHORTCODE_HOST point at it
//   service.setAnswers(FakeKeyService::kDirectoryPath, {FakeAnswer::text(service.directoryAnswer())});
//   service.setAnswers(FakeKeyService::kProvisionPath,
//                      {FakeAnswer::text("<ERR>10</ERR>"), FakeAnswer::text(readyAnswer)});
//   ... run the code under test ...
//   std::vector<FakeRequest> seen = service.requests();   // in arrival order
//   EXPECT_EQ(seen[1].field("mediaid"), "123456");
//
// Answers. setAnswers(path, answers, match) gives the answers of one path as a
// sequence: the n-th matching request gets the n-th answer, the last one is
// repeated. `match` ("keyid=K1&fragnum=2", percent-encoded like a form)
// narrows an entry to requests whose query or form body holds all these
// pairs; entries with match pairs are tried before those without. Setting the
// same (path, match) again replaces the sequence and starts it anew. A request
// that no entry serves gets a 404 with an empty body.
//
// The directory answer names the provision address https://127.0.0.1:PORT/mad/
// and one key server https://127.0.0.1:PORT/keys/, so every request lands on
// this server under the k...Path names below.
//
// Key payloads built with the real cipher tool: see ServiceKeys.h.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {
class TempFolder;
}

struct FakeAnswer {
    std::string body;
    int status = 200;
    int delayMs = 0;              // wait before answering (kHeld: until release())
    bool dropConnection = false;  // read the request, close without answering
    std::string contentType = "text/html; charset=utf-8";

    static constexpr int kHeld = -1;

    static FakeAnswer text(std::string body, int delayMs = 0);
    static FakeAnswer drop();
};

// One request as the server received it.
struct FakeRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw, as sent
    std::string body;   // raw, as sent

    // Pairs of the query and (for a form body) of the body, in order,
    // percent-decoded ("+" read as a blank, as forms do).
    std::vector<std::pair<std::string, std::string>> fields() const;
    // Decoded value of the first pair named `name`; empty when there is none.
    std::string field(const std::string &name) const;
    bool hasField(const std::string &name) const;
    // Names of the pairs, in order.
    std::vector<std::string> fieldNames() const;
};

class FakeKeyService {
public:
    static constexpr const char *kDirectoryPath = "/sorvantisgetservice/getsorvantis2service.php";
    static constexpr const char *kProvisionPath = "/mad/mediamadotp/getMadFromOTP.php";
    static constexpr const char *kFragmentPath = "/keys/getSliceMAD.php";
    static constexpr const char *kAckPath = "/keys/ackMAD.php";
    static constexpr const char *kSmsPath = "/sendShortCode.php";
    static constexpr const char *kLongCodePath = "/getLongCode.php";
    static constexpr const char *kQuestionnairePath = "/questionnaire";

    FakeKeyService();
    ~FakeKeyService();
    FakeKeyService(const FakeKeyService &) = delete;
    FakeKeyService &operator=(const FakeKeyService &) = delete;

    int port() const { return fport; }
    std::string hostPort() const;  // "127.0.0.1:PORT"
    std::string baseUrl() const;   // "https://127.0.0.1:PORT"
    std::string madUrl() const;    // baseUrl() + "/mad/"
    std::string keysUrl() const;   // baseUrl() + "/keys/"
    std::string caFile() const;    // the test CA, PEM
    const std::string &folder() const { return ffolder; }

    // Sets KEYFETCH_CA_FILE, KEYFETCH_DIRECTORY_HOST and KEYFETCH_SHORTCODE_HOST.
    void exportSettings() const;

    void setAnswers(const std::string &path, const std::vector<FakeAnswer> &answers, const std::string &match = {});
    void clearAnswers();

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requestsTo(const std::string &path) const;
    // The requests whose client closed the connection while their answer
    // was held (a cut transfer), in that order.
    std::vector<FakeRequest> abandoned() const;
    // Forgets the requests and the abandoned ones.
    void clearRequests();
    // Waits until at least `count` requests were recorded; false after the
    // plain test deadline.
    bool waitForRequests(std::size_t count) const;
    // Lets go every answer held (FakeAnswer::kHeld) for a request received
    // so far.
    void release() const;

    // A service-directory answer naming madUrl() and keysUrl().
    std::string directoryAnswer() const;

    static std::string base64(const std::string &bytes);

private:
    struct Entry {
        std::string path;
        std::string match;
        int generation;
        std::vector<FakeAnswer> answers;
    };
    void writeScript() const;
    void stop();

    std::unique_ptr<testsupport::TempFolder> ftemp;
    std::string ffolder;
    pid_t fpid = -1;
    int fport = 0;
    int fgeneration = 0;
    std::vector<Entry> fentries;
};
