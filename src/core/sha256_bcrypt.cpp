// SHA-256 through Windows' CNG (BCrypt), the system's own implementation: no cryptographic
// library has to be shipped for it.
#include "tembry/core/sha256.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstdlib>
#include <limits>

namespace tembry {
namespace {

// SHA-256 cannot fail on a valid object; a failure here means the system is broken.
void check(NTSTATUS status) {
    if (status < 0) {
        std::abort();
    }
}

// Feeds bytes in pieces that fit the call's 32-bit length.
void hash_data(BCRYPT_HASH_HANDLE hash, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t piece = std::numeric_limits<ULONG>::max();
    while (size > 0) {
        const std::size_t n = size < piece ? size : piece;
        check(::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0));
        data += n;
        size -= n;
    }
}

// The algorithm provider is opened once and shared: it is safe to use from every thread.
BCRYPT_ALG_HANDLE sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        check(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
        return handle;
    }();
    return algorithm;
}

}  // namespace

struct Sha256::Context {
    // A reusable hash object: finishing it starts it over with nothing hashed.
    BCRYPT_HASH_HANDLE hash = nullptr;
    Context() {
        check(::BCryptCreateHash(sha256_algorithm(), &hash, nullptr, 0, nullptr, 0,
                                 BCRYPT_HASH_REUSABLE_FLAG));
    }
    ~Context() {
        if (hash != nullptr) {
            ::BCryptDestroyHash(hash);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    hash_data(context_->hash, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    hash_data(context_->hash, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    check(::BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tembry
