// SHA-256 throughput of the project's hashing next to a plain OpenSSL EVP loop on the same buffer,
// so that the wrapper's cost shows as the ratio of the two.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "tembry/core/sha256.hpp"

namespace {

// Hashes the same patterned buffer in three ways: in one call, through the streaming class, and
// directly through OpenSSL. Each benchmark builds its buffer before the timed loop and reports the
// bytes hashed over all iterations, so the throughputs can be compared directly.
std::vector<std::uint8_t> buffer_of(std::int64_t size) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // The cast keeps the low 8 bits: the buffer starts 7, 138, 13, and the pattern repeats
        // after 256 bytes.
        buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return buffer;
}

void project_one_shot(benchmark::State& state) {
    const auto buffer = buffer_of(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tembry::sha256(buffer));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// As a download is hashed: pieces of 64 KiB.
void project_streaming(benchmark::State& state) {
    const auto buffer = buffer_of(state.range(0));
    const std::span<const std::uint8_t> all(buffer);
    for (auto _ : state) {
        // Each iteration starts a new hash, since finish ends the message.
        tembry::Sha256 hash;
        for (std::size_t at = 0; at < all.size(); at += 65536) {
            // The minimum shortens the last piece when the size is not a multiple of 65536. 1 MiB
            // makes 16 full pieces.
            hash.update(all.subspan(at, std::min<std::size_t>(65536, all.size() - at)));
        }
        benchmark::DoNotOptimize(hash.finish());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl_evp(benchmark::State& state) {
    const auto buffer = buffer_of(state.range(0));
    // One context serves all iterations: EVP_DigestInit_ex resets it each time, so its allocation
    // stays out of the timing.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t mib = 1 << 20;

BENCHMARK(project_one_shot)->Arg(mib)->Arg(64 * mib)->Unit(benchmark::kMillisecond);
BENCHMARK(project_streaming)->Arg(mib)->Arg(64 * mib)->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_evp)->Arg(mib)->Arg(64 * mib)->Unit(benchmark::kMillisecond);

}  // namespace
