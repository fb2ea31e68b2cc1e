// Decoding and verifying a signed release manifest: the envelope's JSON with its payload written
// as an array of byte values, then the manifest inside. Run at several payload sizes, up to the
// largest payload of 256 KiB, to show that the cost grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/signing/signing.hpp"

namespace {

// A manifest of about `size` bytes: file entries with 64-digit digests.
std::string manifest_of(std::size_t size) {
    std::string manifest = R"({"version":"2025.06.30.142501","files":[)";
    for (int i = 0; manifest.size() + 120 < size; ++i) {
        if (i > 0) {
            manifest += ',';
        }
        manifest += R"({"path":"lib/module-)" + std::to_string(i) + R"(.dll","sha256":")" +
                    std::string(64, "0123456789abcdef"[i % 16]) + "\"}";
    }
    manifest += "]}";
    manifest.resize(std::max(manifest.size(), size), ' ');
    return manifest;
}

struct Fixture {
    tembry::signing::SigningKey key = tembry::signing::SigningKey::from_seed({7});
    tembry::ReleaseKeys keys{{{"online", key.public_key()}, {"backup", key.public_key()}}};
    std::string json;

    explicit Fixture(std::size_t payload_size) {
        const std::string manifest = manifest_of(payload_size);
        json = tembry::signing::envelope_json(*tembry::signing::sign_envelope(
            key, "online", "developer_release", tembry::as_bytes(manifest)));
    }
};

void decode_and_verify_envelope(benchmark::State& state) {
    const Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto envelope = tembry::read_signed_envelope(tembry::as_bytes(fixture.json));
        auto payload = envelope->verify("developer_release", fixture.keys);
        if (!payload) {
            state.SkipWithError("verification failed");
            break;
        }
        benchmark::DoNotOptimize(payload->data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["envelope_json_bytes"] = static_cast<double>(fixture.json.size());
}

void decode_verify_and_read_manifest(benchmark::State& state) {
    const Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto envelope = tembry::read_signed_envelope(tembry::as_bytes(fixture.json));
        auto payload = envelope->verify("developer_release", fixture.keys);
        auto manifest = tembry::read_manifest(*payload);
        benchmark::DoNotOptimize(manifest->files.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(decode_and_verify_envelope)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode_verify_and_read_manifest)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
