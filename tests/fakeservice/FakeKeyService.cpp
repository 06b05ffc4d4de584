/*
 * Runs a fake key server as a child process, started from FAKESERVICE_PYTHON with
 * FAKESERVICE_SCRIPT, and talks to it only through files in a private temporary folder. The
 * constructor spawns the child with that folder and this process's id, then polls until the child
 * writes its port. stop, which the destructor also calls, terminates and reaps the child and then
 * drops the folder. Canned answers kept in fentries are rewritten as a whole script file on every
 * change. The child's record and abandoned files are parsed back into FakeRequest values, which
 * split their query and, for POST, their body into form fields.
 */
#include "FakeKeyService.h"

#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn hands this environment to the child unchanged.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// A text of the script: hex, "-" when empty.
std::string scriptHex(const std::string &bytes) {
    // Writing "-" for an empty field keeps every field a visible word between the spaces.
    const std::string hex = testsupport::toHex(bytes);
    return hex.empty() ? "-" : hex;
}

// A -1 result lets percentDecode keep a malformed escape as literal text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void splitPairs(const std::string &text, std::vector<std::pair<std::string, std::string>> &out) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Items are split on '&', and empty items such as the one in "a=1&&b" are skipped. An item
        // without '=' gets an empty value. Splitting at the first '=' turns "k=a=b" into the key k
        // and the value "a=b".
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string::npos)
                out.emplace_back(percentDecode(item), std::string());
            else
                out.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
        }
        // After the last item, end equals size, so start passes size and the loop ends.
        start = end + 1;
    }
}

}  // namespace

// Only the body and the delay are set here. The status and content type keep their member
// defaults.
FakeAnswer FakeAnswer::text(std::string body, int delayMs) {
    FakeAnswer answer;
    answer.body = std::move(body);
    answer.delayMs = delayMs;
    return answer;
}

FakeAnswer FakeAnswer::drop() {
    FakeAnswer answer;
    answer.dropConnection = true;
    return answer;
}

// Query pairs come before body pairs, so field() returns the query's value when both carry the
// name.
std::vector<std::pair<std::string, std::string>> FakeRequest::fields() const {
    std::vector<std::pair<std::string, std::string>> out;
    splitPairs(query, out);
    if (method == "POST") splitPairs(body, out);
    return out;
}

// Returns the first match, and an empty string when the name is absent. hasField tells an absent
// field from an empty one.
std::string FakeRequest::field(const std::string &name) const {
    for (const auto &[key, value] : fields())
        if (key == name) return value;
    return {};
}

bool FakeRequest::hasField(const std::string &name) const {
    for (const auto &pair : fields())
        if (pair.first == name) return true;
    return false;
}

std::vector<std::string> FakeRequest::fieldNames() const {
    std::vector<std::string> names;
    for (const auto &pair : fields()) names.push_back(pair.first);
    return names;
}

// The folder must exist before the spawn, because its path is passed to the script.
FakeKeyService::FakeKeyService() {
    ftemp = std::make_unique<testsupport::TempFolder>("fakekeyservice");
    ffolder = ftemp->path().string();

    std::string parent = std::to_string(getpid());
    std::vector<std::string> args = {FAKESERVICE_PYTHON, FAKESERVICE_SCRIPT, "--dir", ffolder, "--parent", parent};
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // argv[0] is used as a path, with no PATH search. On failure, fpid is set to -1 so stop()
    // skips the kill and only drops the folder.
    if (posix_spawn(&fpid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        fpid = -1;
        stop();
        throw std::runtime_error("fake key service: cannot start " FAKESERVICE_PYTHON);
    }

    const std::string portFile = ffolder + "/port";
    // The port file appears once the server listens.
    testsupport::waitUntil([&] {
        if (fs::exists(portFile)) {
            fport = std::atoi(testsupport::readFile(portFile).c_str());
            if (fport > 0) return true;
        }
        int status = 0;
        if (waitpid(fpid, &status, WNOHANG) == fpid) {
            fpid = -1;
            return true;
        }
        return false;
    });
    // A positive port is the only success. An exited child or a finished wait without a port leads
    // to stop and an exception.
    if (fport > 0) return;
    stop();
    throw std::runtime_error("fake key service: the server did not start");
}

FakeKeyService::~FakeKeyService() { stop(); }

// SIGTERM is sent, then waitpid reaps the child, retrying when a signal interrupts it. Because
// fpid becomes -1, a second call kills nothing.
void FakeKeyService::stop() {
    if (fpid > 0) {
        kill(fpid, SIGTERM);
        int status = 0;
        while (waitpid(fpid, &status, 0) < 0 && errno == EINTR) {}
        fpid = -1;
    }
    ftemp.reset();
    ffolder.clear();
}

std::string FakeKeyService::hostPort() const { return "127.0.0.1:" + std::to_string(fport); }
std::string FakeKeyService::baseUrl() const { return "https://" + hostPort(); }
std::string FakeKeyService::madUrl() const { return baseUrl() + "/mad/"; }
std::string FakeKeyService::keysUrl() const { return baseUrl() + "/keys/"; }
std::string FakeKeyService::caFile() const { return ffolder + "/ca.pem"; }

// The third argument, 1, overwrites values left from an earlier service.
void FakeKeyService::exportSettings() const {
    setenv("KEYFETCH_CA_FILE", caFile().c_str(), 1);
    setenv("KEYFETCH_DIRECTORY_HOST", hostPort().c_str(), 1);
    setenv("KEYFETCH_SHORTCODE_HOST", hostPort().c_str(), 1);
}

// Every call takes a new generation. An entry with the same path and match keeps its place but
// gets the new answers and tag. Otherwise a new entry is appended.
void FakeKeyService::setAnswers(const std::string &path, const std::vector<FakeAnswer> &answers,
                                const std::string &match) {
    ++fgeneration;
    bool replaced = false;
    for (auto &entry : fentries) {
        if (entry.path == path && entry.match == match) {
            entry.answers = answers;
            entry.generation = fgeneration;
            replaced = true;
        }
    }
    if (!replaced) fentries.push_back({path, match, fgeneration, answers});
    writeScript();
}

void FakeKeyService::clearAnswers() {
    fentries.clear();
    writeScript();
}

// Pass 0 writes entries that have a match and pass 1 those without one. Within each pass, the
// order of fentries is kept.
void FakeKeyService::writeScript() const {
    std::ostringstream text;
    // Entries with match pairs first: they are the more specific ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &entry : fentries) {
            if (entry.match.empty() != (pass == 1)) continue;
            text << "entry g" << entry.generation << ' ' << scriptHex(entry.path) << ' ' << scriptHex(entry.match)
                 << '\n';
            for (const auto &answer : entry.answers)
                text << "answer " << answer.status << ' ' << answer.delayMs << ' ' << (answer.dropConnection ? 1 : 0)
                     << ' ' << scriptHex(answer.contentType) << ' ' << scriptHex(answer.body) << '\n';
        }
    }
    // Replaced whole, so that the server never reads half a script.
    const std::string path = ffolder + "/script";
    // The text is written to a side file and then renamed over the script, which replaces it in
    // one step on the same file system.
    testsupport::writeFile(path + ".tmp", text.str());
    fs::rename(path + ".tmp", path);
}

namespace {

// The requests of a record file of the server (record, abandoned).
std::vector<FakeRequest> readRecord(const std::string &path) {
    std::vector<FakeRequest> out;
    std::string record = testsupport::readFile(path);
    // The server may be writing the last line: only whole lines count.
    record.erase(record.find_last_of('\n') + 1);
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = line.find('\t', start);
            // The line is split on tabs. The last two of the four fields are hex and are decoded
            // with fromHex.
            parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (parts.size() != 4) throw std::runtime_error("fake key service: a damaged record line: " + line);
        out.push_back({parts[0], parts[1], testsupport::fromHex(parts[2]), testsupport::fromHex(parts[3])});
    }
    return out;
}

}  // namespace

std::vector<FakeRequest> FakeKeyService::requests() const { return readRecord(ffolder + "/record"); }

std::vector<FakeRequest> FakeKeyService::abandoned() const { return readRecord(ffolder + "/abandoned"); }

std::vector<FakeRequest> FakeKeyService::requestsTo(const std::string &path) const {
    std::vector<FakeRequest> out;
    for (auto &request : requests())
        if (request.path == path) out.push_back(request);
    return out;
}

void FakeKeyService::clearRequests() {
    // Emptying both files makes requests() and abandoned() count only what arrives from here on.
    testsupport::writeFile(ffolder + "/record", "");
    testsupport::writeFile(ffolder + "/abandoned", "");
}

bool FakeKeyService::waitForRequests(std::size_t count) const {
    // Returns true once at least count whole lines are recorded. Otherwise waitUntil decides when
    // to give up.
    return testsupport::waitUntil([&] { return requests().size() >= count; });
}

// An empty read gives 0 through atoi. The count plus one goes through a .part file and a rename,
// so the server never reads half a number.
void FakeKeyService::release() const {
    const std::string path = ffolder + "/release";
    const int count = std::atoi(testsupport::readFile(path).c_str());
    testsupport::writeFile(path + ".part", std::to_string(count + 1));
    if (std::rename((path + ".part").c_str(), path.c_str()) != 0)
        throw std::runtime_error("fake key service: cannot release the held answers");
}

// This is an XML directory that names this server as the mad service and as the only key server.
std::string FakeKeyService::directoryAnswer() const {
    return "<madservice><url>" + madUrl() +
           "</url></madservice><dematserveurs><nbkeyserveurs>1"
           "</nbkeyserveurs><keyserveur><url>" +
           keysUrl() + "</url></keyserveur></dematserveurs>";
}

// Standard base64 with '=' padding. For example, "ab" packs into 0x616200, which gives the indices
// 24, 22 and 8 and so "YWI=".
std::string FakeKeyService::base64(const std::string &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // i + 2 < size holds only while three whole bytes remain. Each group of 24 bits yields four
    // characters.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // A tail of two bytes gives three characters and one '='. A single byte gives two characters
    // and "==".
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
