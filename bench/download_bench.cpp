// The download stage with SLEEPBETWEENFRAG 0: 20 keys of 5 fragments of
// 64 KiB from the local fake key service (HTTPS on loopback), decrypted and
// installed with the real cipher tool. Beside it: the same 100 fragment
// requests through keyfetch's HTTP client alone, made by one curl command
// line process on one kept connection (the peer to match), and made by the
// curl command line in a loop (one process and one TLS connection each).
#include "FakeKeyService.h"
#include "ServiceKeys.h"
#include "URLConnection.h"
#include "worker/mythread.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

namespace {

constexpr int keyCount = 20;
constexpr int fragmentsPerKey = 5;
constexpr std::size_t fragmentSize = 64 * 1024;
const char *const code = "BNCH-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";

struct Setup {
    QTemporaryDir folder;
    std::unique_ptr<FakeKeyService> service;
    std::string description;
    std::vector<std::string> bodies;  // the fragment request bodies, in order

    Setup() {
        for (const char *sub : {"/tmp", "/v1", "/v1b", "/v2"})
            QDir().mkpath(folder.path() + sub);
        qputenv("TMPDIR", (folder.path() + "/tmp").toUtf8());
        service = std::make_unique<FakeKeyService>();
        service->exportSettings();
        qputenv("KEYFETCH_KEYDIR_V1", (folder.path() + "/v1/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V1_SECONDARY", (folder.path() + "/v1b/").toUtf8());
        qputenv("KEYFETCH_KEYDIR_V2", (folder.path() + "/v2/").toUtf8());
        qputenv("KEYFETCH_AESUTILITY", DOWNLOAD_BENCH_TOOL);

        // Over-encrypted, the plain key gains 32 bytes: 5 fragments exactly.
        ServiceKeys keys(DOWNLOAD_BENCH_TOOL, code);
        std::string plain(fragmentsPerKey * fragmentSize - 32, '\0');
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = char(i * 131 + 7);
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
        if (worker.ferror != 0)
            state.SkipWithError("the download stage failed");
    }
    state.SetBytesProcessed(state.iterations() * keyCount * fragmentsPerKey * fragmentSize);
}

// The 100 requests as the download stage makes them: every answer into one
// reused buffer, kept as bytes.
void BM_FragmentRequestsOnly(benchmark::State &state) {
    Setup &s = setup();
    URLConnection connection;
    const QString url = QString::fromStdString(s.service->keysUrl()) + "getSliceMAD.php";
    QByteArray answer;
    for (auto _ : state) {
        for (const std::string &body : s.bodies) {
            connection.SetRequestContent(QByteArray::fromStdString(body), "application/x-www-form-urlencoded");
            if (!connection.SendSyncBytes("POST", url, 500, answer) || answer.isEmpty())
                state.SkipWithError("no answer");
        }
    }
    state.SetBytesProcessed(state.iterations() * keyCount * fragmentsPerKey * fragmentSize);
}

// The same requests with every answer turned into text, as the other
// stages read their (small) answers.
void BM_FragmentRequestsAsText(benchmark::State &state) {
    Setup &s = setup();
    URLConnection connection;
    const QString url = QString::fromStdString(s.service->keysUrl()) + "getSliceMAD.php";
    for (auto _ : state) {
        for (const std::string &body : s.bodies) {
            connection.SetRequestContent(QByteArray::fromStdString(body), "application/x-www-form-urlencoded");
            if (connection.SendSync("POST", url, 500).isEmpty())
                state.SkipWithError("no answer");
        }
    }
    state.SetBytesProcessed(state.iterations() * keyCount * fragmentsPerKey * fragmentSize);
}

// The request bodies as files, for the curl command line.
std::vector<std::string> bodyFiles(Setup &s) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < s.bodies.size(); ++i) {
        files.push_back(s.folder.path().toStdString() + "/body" + std::to_string(i));
        std::ofstream(files.back()) << s.bodies[i];
    }
    return files;
}

// One curl process for the 100 requests, "--next" between them: curl keeps
// the connection and the TLS session from one to the next.
void BM_CurlOneConnection(benchmark::State &state) {
    Setup &s = setup();
    const std::string url = s.service->keysUrl() + "getSliceMAD.php";
    std::vector<std::string> args;
    for (const std::string &file : bodyFiles(s)) {
        if (!args.empty())
            args.push_back("--next");
        for (const std::string &word : {std::string("-sS"), std::string("--fail"), std::string("--cacert"),
                                        s.service->caFile(), std::string("-o"), std::string("/dev/null"),
                                        std::string("--data-binary"), "@" + file, url})
            args.push_back(word);
    }
    ServiceKeys runner(DOWNLOAD_BENCH_CURL, code);  // runs a program, output to /dev/null
    for (auto _ : state) {
        if (runner.runTool(args) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * keyCount * fragmentsPerKey * fragmentSize);
}

void BM_CurlLoop(benchmark::State &state) {
    Setup &s = setup();
    const std::string url = s.service->keysUrl() + "getSliceMAD.php";
    const std::vector<std::string> files = bodyFiles(s);
    ServiceKeys runner(DOWNLOAD_BENCH_CURL, code);  // runs a program, output to /dev/null
    for (auto _ : state) {
        for (const std::string &file : files) {
            if (runner.runTool({"-sS", "--fail", "--cacert", s.service->caFile(), "-o", "/dev/null",
                                "--data-binary", "@" + file, url}) != 0)
                state.SkipWithError("curl failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * keyCount * fragmentsPerKey * fragmentSize);
}

BENCHMARK(BM_DownloadStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FragmentRequestsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FragmentRequestsAsText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlOneConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
