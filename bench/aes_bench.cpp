// Throughput of the over-encryption cipher chain (AES-256-CBC, optionally
// followed by Camellia-256-CBC) on 64 MiB in memory, the whole key-file
// format in memory (with its SHA-1), and the whole-process time of one
// ZorV2AESUtility decrypt run on a 4 KiB key file.

#include "LibraryObject.h"
#include "TypV2AES.h"
#include "TypV2AESInstallKeys.h"
#include "TypV2InstanceCreator.h"

#include <mbedtls/sha1.h>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

// args: chunk size, Camellia flag
void BM_ChainEncrypt(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const std::int64_t camellia = state.range(1);
    auto& in = source();
    std::vector<std::uint8_t> out(kSize);
    TypV2AES aes;
    for (auto _ : state) {
        std::uint8_t ivA[16] = {0}, ivC[16] = {0};
        for (std::size_t at = 0; at < kSize; at += chunk)
            aes.crypterchunk2(in.data() + at, static_cast<std::int64_t>(chunk), ivA, ivC, kKey, out.data() + at, camellia);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_ChainDecrypt(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const std::int64_t camellia = state.range(1);
    auto& in = source();
    std::vector<std::uint8_t> out(kSize);
    TypV2AES aes;
    for (auto _ : state) {
        std::uint8_t ivA[16] = {0}, ivC[16] = {0};
        for (std::size_t at = 0; at < kSize; at += chunk)
            aes.decrypterchunk2(in.data() + at, static_cast<std::int64_t>(chunk), ivA, ivC, kKey, out.data() + at,
                                camellia);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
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

// Whole process: spawn the tool on a 4 KiB key file and wait for it.
void BM_ToolDecrypt4KiB(benchmark::State& state) {
    const std::string dir = (std::filesystem::temp_directory_path() / "aes_bench").string();
    std::filesystem::create_directories(dir);
    const std::string plain = dir + "/key.224", enc = dir + "/key.aes", out = dir + "/out.224";
    {
        std::ofstream(plain, std::ios::binary) << std::string(4096, 'k');
    }
    {
        TypV2InstanceCreatorUnix creator;
        LibraryObject<TypV2AESInstallKeys> keys(new TypV2AESInstallKeys);
        keys->InitCreate(&creator);
        std::string hexKey;
        char digits[3];
        for (std::uint8_t b : kKey) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            hexKey += digits;
        }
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
    std::filesystem::remove_all(dir);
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

}  // namespace

BENCHMARK(BM_ChainEncrypt)->ArgsProduct({{1024, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainDecrypt)->ArgsProduct({{1024, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatEncryptInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolDecrypt4KiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
