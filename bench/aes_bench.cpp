// Throughput of the over-encryption cipher chain (AES-256-CBC, optionally
// followed by Camellia-256-CBC) on 64 MiB in memory, the whole key-file
// format in memory (with its SHA-1), and whole ZorV2AESUtility runs beside
// their peers: the banner beside /bin/true, a 4 KiB key-file decryption
// beside a tiny C program that only replaces a 4 KiB file durably, and
// 64 MiB files beside the openssl command line doing the same cipher chain.
// For ratios, run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true and compare the medians.

#include "QuietRun.h"
#include "TestSupport.h"
#include "core/LibraryObject.h"
#include "core/TypV2AES.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keyfile/TypV2AESInstallKeys.h"

#include <mbedtls/sha1.h>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kSize = 64u << 20;
const std::uint8_t kKey[32] = {'A', 'B', '1', '2', 'c', 'd', '3', '4', 'E', 'F', '5', '6', 'g', 'h', '7', '8',
                               'I', 'J', '9', '0', 'k', 'l', '1', '2', 'M', 'N', '3', '4', 'o', 'p', '5', '6'};
const char kCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";

std::vector<std::uint8_t>& source() {
    static std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(kSize);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        return v;
    }();
    return data;
}

// The chain over the whole source, `chunk` bytes at a time, with fresh IVs
// each round. args: chunk size, Camellia flag
template <typename Cipher>
void runChain(benchmark::State& state, Cipher cipher) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const std::int64_t camellia = state.range(1);
    auto& in = source();
    std::vector<std::uint8_t> out(kSize);
    TypV2AES aes;
    for (auto _ : state) {
        std::uint8_t ivA[16] = {0}, ivC[16] = {0};
        for (std::size_t at = 0; at < kSize; at += chunk)
            cipher(aes, in.data() + at, static_cast<std::int64_t>(chunk), ivA, ivC, kKey, out.data() + at, camellia);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_ChainEncrypt(benchmark::State& state) {
    runChain(state, [](TypV2AES& aes, auto... arguments) { aes.crypterchunk2(arguments...); });
}

void BM_ChainDecrypt(benchmark::State& state) {
    runChain(state, [](TypV2AES& aes, auto... arguments) { aes.decrypterchunk2(arguments...); });
}

// The key-file format as the library writes it, without the files: the
// digest of every chunk and the cipher chain, 1024 bytes at a time.
void BM_FormatEncryptInMemory(benchmark::State& state) {
    const std::int64_t camellia = state.range(0);
    auto& in = source();
    std::vector<std::uint8_t> out(kSize + 32);
    TypV2AES aes;
    for (auto _ : state) {
        std::uint8_t ivA[16] = {0}, ivC[16] = {0}, trailer[32] = {0};
        mbedtls_sha1_context sha;
        mbedtls_sha1_init(&sha);
        mbedtls_sha1_starts_ret(&sha);
        for (std::size_t at = 0; at < kSize; at += 1024) {
            mbedtls_sha1_update_ret(&sha, in.data() + at, 1024);
            aes.crypterchunk2(in.data() + at, 1024, ivA, ivC, kKey, out.data() + at, camellia);
        }
        mbedtls_sha1_finish_ret(&sha, trailer);
        mbedtls_sha1_free(&sha);
        aes.crypterchunk2(trailer, 32, ivA, ivC, kKey, out.data() + kSize, camellia);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

std::string keyHex() { return testsupport::toHex(std::string_view(reinterpret_cast<const char*>(kKey), sizeof kKey)); }

// Whole process: spawn the tool on a 4 KiB key file and wait for it.
void BM_ToolDecrypt4KiB(benchmark::State& state) {
    const testsupport::TempFolder dir("aes_bench");
    const std::string plain = dir.file("key.224"), enc = dir.file("key.aes"), out = dir.file("out.224");
    testsupport::writeFile(plain, std::string(4096, 'k'));
    {
        TypV2InstanceCreatorUnix creator;
        LibraryObject<TypV2AESInstallKeys> keys(new TypV2AESInstallKeys);
        if (keys->InitCreate(&creator) != 0) {
            state.SkipWithError("could not set up the key-file cipher");
            return;
        }
        const std::string hexKey = keyHex();
        const bool camellia = state.range(0) == 1;
        if (keys->Chiffrerfichier2(plain.c_str(), enc.c_str(), hexKey.c_str(), camellia ? 1 : 0) != 0) {
            state.SkipWithError("could not make the key file");
            return;
        }
    }
    std::vector<std::string> words = {"ZorV2AESUtility", "-s", enc, "-d", out, "-a", "d", "-k", kCode};
    if (state.range(0) == 1) words.insert(words.begin() + 7, "-c");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, AESUTILITY_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tool failed");
            break;
        }
    }
}

// Baseline: what starting and waiting for any small program costs here.
void BM_SpawnTrue(benchmark::State& state) {
    char name[] = "true";
    char* argv[] = {name, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The banner: what starting the tool costs, beside BM_SpawnTrue.
void BM_ToolBanner(benchmark::State& state) {
    for (auto _ : state) {
        if (runQuietly(AESUTILITY_PATH, {"ZorV2AESUtility"}) != 0) {
            state.SkipWithError("tool failed");
            break;
        }
    }
}

// The floor of BM_ToolDecrypt4KiB: a tiny C program that only writes 4 KiB,
// fsyncs, renames and fsyncs the folder.
void BM_DurableReplace4KiB(benchmark::State& state) {
    const testsupport::TempFolder dir("aes_bench_floor");
    for (auto _ : state) {
        if (runQuietly(DURABLE_REPLACE_PATH, {"durable_replace", dir.path().string()}) != 0) {
            state.SkipWithError("durable_replace failed");
            break;
        }
    }
}

// 64 MiB key files on disk, made once: the plain file and its encryptions
// without and with Camellia.
struct LargeFiles {
    testsupport::TempFolder dir{"aes_bench_large"};
    std::string plain = dir.file("plain"), aes = dir.file("plain.aes"), camellia = dir.file("plain.aesc"),
                out = dir.file("out");
    LargeFiles() {
        auto& data = source();
        testsupport::writeFile(plain, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        runQuietly(AESUTILITY_PATH, {"ZorV2AESUtility", "-s", plain, "-d", aes, "-a", "e", "-k", kCode});
        runQuietly(AESUTILITY_PATH, {"ZorV2AESUtility", "-s", plain, "-d", camellia, "-a", "e", "-c", "-k", kCode});
    }
};

LargeFiles& largeFiles() {
    static LargeFiles files;
    return files;
}

// 64 MiB decryption without Camellia; arg: -b (1024 = the default chunks).
void BM_ToolDecrypt64MiB(benchmark::State& state) {
    LargeFiles& f = largeFiles();
    const std::string chunk = std::to_string(state.range(0));
    for (auto _ : state) {
        if (runQuietly(AESUTILITY_PATH,
                       {"ZorV2AESUtility", "-s", f.aes, "-d", f.out, "-a", "d", "-b", chunk, "-k", kCode}) != 0) {
            state.SkipWithError("tool failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// 64 MiB with Camellia; arg: 0 encrypt, 1 decrypt.
void BM_ToolCamellia64MiB(benchmark::State& state) {
    LargeFiles& f = largeFiles();
    const bool decrypt = state.range(0) == 1;
    for (auto _ : state) {
        if (runQuietly(AESUTILITY_PATH, {"ZorV2AESUtility", "-s", decrypt ? f.camellia : f.plain, "-d", f.out, "-a",
                                         decrypt ? "d" : "e", "-c", "-k", kCode}) != 0) {
            state.SkipWithError("tool failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The same chain by the openssl command line: AES-256-CBC and
// Camellia-256-CBC as a pipeline, the SHA-1 of the plain file, and the
// result flushed to disk. arg: 0 encrypt, 1 decrypt.
void BM_OpensslCamellia64MiB(benchmark::State& state) {
    LargeFiles& f = largeFiles();
    const std::string key = keyHex(), iv(32, '0');
    const std::string aes = "openssl enc -aes-256-cbc -nopad -K " + key + " -iv " + iv;
    const std::string camellia = "openssl enc -camellia-256-cbc -nopad -K " + key + " -iv " + iv;
    const std::string script =
        state.range(0) == 1
            ? camellia + " -d -in " + f.camellia + " | " + aes + " -d -out " + f.out + " && openssl dgst -sha1 " + f.out
            : aes + " -in " + f.plain + " | " + camellia + " -out " + f.out + " && openssl dgst -sha1 " + f.plain;
    for (auto _ : state) {
        if (runQuietly("/bin/sh", {"sh", "-c", script + " && sync " + f.out}) != 0) {
            state.SkipWithError("openssl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_ChainEncrypt)->ArgsProduct({{1024, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainDecrypt)->ArgsProduct({{1024, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatEncryptInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolDecrypt4KiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolBanner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DurableReplace4KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolDecrypt64MiB)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ToolCamellia64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslCamellia64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
