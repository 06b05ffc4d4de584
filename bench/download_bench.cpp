// The download stage with SLEEPBETWEENFRAG 0: 20 keys of 5 fragments of
// 64 KiB from the local fake key service (HTTPS on loopback), decrypted and
// installed with the real cipher tool. Beside it: the same 100 fragment
// requests through keyfetch's HTTP client alone, made by one curl command
// line process on one kept connection (the peer to match), and made by the
// curl command line in a loop (one process and one TLS connection each).
#include "FakeKeyService.h"
#include "QuietRun.h"
#include "ServiceKeys.h"
#include "TestSupport.h"
#include "URLConnection.h"
#include "worker/mythread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

constexpr int keyCount = 20;
constexpr int fragmentsPerKey = 5;
constexpr std::size_t fragmentSize = 64 * 1024;
constexpr std::int64_t bytesPerRound = keyCount * fragmentsPerKey * fragmentSize;
const char *const code = "BNCH-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";

struct Setup {
    QTemporaryDir folder;
    std::unique_ptr<FakeKeyService> service;
    std::string description;
    std::vector<std::string> bodies;  // the fragment request bodies, in order

    Setup() {
        for (const char *sub : {"/tmp", "/v1", "/v1b", "/v2"}) QDir().mkpath(folder.path() + sub);
        qputenv("TMPDIR", (folder.path() + "/tmp").toUtf8());
        // The work folder: in the runtime folder, which must be private.
        QFile::setPermissions(folder.path() + "/tmp",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (folder.path() + "/tmp").toUtf8());
        service = std::make_unique<FakeKeyService>();
        service->exportSettings();
        qputenv("KEYFETCH_KEYDIR_V1", (folder.path() + "/v1/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V1_SECONDARY", (folder.path() + "/v1b/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V2", (folder.path() + "/v2/").toUtf8());
        qputenv("KEYFETCH_AESUTILITY", DOWNLOAD_BENCH_TOOL);

        // Over-encrypted, the plain key gains 32 bytes: 5 fragments exactly.
        ServiceKeys keys(DOWNLOAD_BENCH_TOOL, code);
        std::string plain(fragmentsPerKey * fragmentSize - 32, '\0');
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = char(i * 131 + 7);
        ServiceKey key("K0", 2, "bench0.226", 0, plain, fragmentSize);
        key.sealed = keys.payload(key);
        std::vector<ServiceKey> all;
        for (int k = 0; k < keyCount; ++k) {
            key.keyid = "K" + std::to_string(k);
            key.filename = "bench" + std::to_string(k) + ".226";
            all.push_back(key);
            for (int n = 1; n <= fragmentsPerKey; ++n)
                bodies.push_back("softwareversion=2&version=2&plateforme=1&umid=BENCH&keyid=" + key.keyid +
                                 "&fragnum=" + std::to_string(n) + "&otp=otp&mediaid=42");
        }
        description = ServiceKeys::provisionAnswer(keys.publish(*service, all), keyCount, {}, "0");
    }
};

Setup &setup() {
    static Setup instance;
    return instance;
}

void BM_DownloadStage(benchmark::State &state) {
    Setup &s = setup();
    URLConnection connection;
    mythread worker(connection);
    worker.furl = {QString::fromStdString(s.service->keysUrl())};
    worker.fumid = "BENCH";
    worker.fmediaid = "42";
    worker.fotp = SecretText::copyOf("otp");
    worker.finstallcode = SecretText::copyOf(code);
    worker.fxmlslices = QString::fromStdString(s.description);
    for (auto _ : state) {
        worker.getslices();
        if (worker.ferror != 0) state.SkipWithError("the download stage failed");
    }
    state.SetBytesProcessed(state.iterations() * bytesPerRound);
}

// The 100 fragment requests on one connection; `ask` makes one and says
// whether an answer came.
template <typename Ask>
void fragmentRequests(benchmark::State &state, Ask ask) {
    Setup &s = setup();
    URLConnection connection;
    const QString url = QString::fromStdString(s.service->keysUrl()) + "getSliceMAD.php";
    for (auto _ : state) {
        for (const std::string &body : s.bodies) {
            connection.SetRequestContent(QByteArray::fromStdString(body), "application/x-www-form-urlencoded");
            if (!ask(connection, url)) state.SkipWithError("no answer");
        }
    }
    state.SetBytesProcessed(state.iterations() * bytesPerRound);
}

// The requests as the download stage makes them: every answer into one
// reused buffer, kept as bytes.
void BM_FragmentRequestsOnly(benchmark::State &state) {
    QByteArray answer;
    fragmentRequests(state, [&answer](URLConnection &connection, const QString &url) {
        return connection.SendSyncBytes("POST", url, 500, answer) && !answer.isEmpty();
    });
}

// The same requests with every answer turned into text, as the other
// stages read their (small) answers.
void BM_FragmentRequestsAsText(benchmark::State &state) {
    fragmentRequests(state, [](URLConnection &connection, const QString &url) {
        return !connection.SendSync("POST", url, 500).isEmpty();
    });
}

// The curl command line's arguments for each request, its body in a file.
std::vector<std::vector<std::string>> curlRequests(Setup &s) {
    const std::string url = s.service->keysUrl() + "getSliceMAD.php";
    std::vector<std::vector<std::string>> requests;
    for (std::size_t i = 0; i < s.bodies.size(); ++i) {
        const std::string file = s.folder.path().toStdString() + "/body" + std::to_string(i);
        testsupport::writeFile(file, s.bodies[i]);
        requests.push_back(
            {"-sS", "--fail", "--cacert", s.service->caFile(), "-o", "/dev/null", "--data-binary", "@" + file, url});
    }
    return requests;
}

// One curl process for the 100 requests, "--next" between them: curl keeps
// the connection and the TLS session from one to the next.
void BM_CurlOneConnection(benchmark::State &state) {
    std::vector<std::string> args = {DOWNLOAD_BENCH_CURL};
    for (const std::vector<std::string> &request : curlRequests(setup())) {
        if (args.size() > 1) args.push_back("--next");
        args.insert(args.end(), request.begin(), request.end());
    }
    for (auto _ : state) {
        if (runQuietly(DOWNLOAD_BENCH_CURL, args) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * bytesPerRound);
}

void BM_CurlLoop(benchmark::State &state) {
    std::vector<std::vector<std::string>> runs;
    for (std::vector<std::string> &request : curlRequests(setup())) {
        request.insert(request.begin(), DOWNLOAD_BENCH_CURL);
        runs.push_back(std::move(request));
    }
    for (auto _ : state) {
        for (const std::vector<std::string> &run : runs) {
            if (runQuietly(DOWNLOAD_BENCH_CURL, run) != 0) state.SkipWithError("curl failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * bytesPerRound);
}

BENCHMARK(BM_DownloadStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FragmentRequestsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FragmentRequestsAsText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlOneConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
