/*
 * Checks SHA-256 against known digests, computed in one call and from pieces. One table of inputs
 * and digests serves all the tests; the last one picks rows by index to show that a hasher can be
 * used again after it finishes and after it is moved into another object.
 */
#include <gtest/gtest.h>

#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"

namespace tembry {
namespace {

// The digest is lower-case hex, the form hex_encode writes.
struct DigestCase {
    const char* name;
    std::string input;
    const char* digest;
};

// FIPS 180-2 examples and the digest of no bytes.
const DigestCase digest_cases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneShotMatchesKnownDigests) {
    for (const auto& c : digest_cases) {
        EXPECT_EQ(hex_encode(sha256(c.input)), c.digest) << c.name;
        EXPECT_EQ(hex_encode(sha256(as_bytes(c.input))), c.digest) << c.name;
    }
}

TEST(Sha256, StreamingMatchesOneShotWhateverThePieces) {
    for (const auto& c : digest_cases) {
        // Pieces of 1, 63, 64 and 1000 bytes cross the 64-byte block boundary in every way.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
            // One byte at a time would take a million updates for the longest input; the larger
            // pieces still cover it.
            if (piece == 1 && c.input.size() > 10'000) {
                continue;
            }
            Sha256 hash;
            for (std::size_t at = 0; at < c.input.size(); at += piece) {
                // substr shortens the last piece to what is left, so "abc" in pieces of 63 is a
                // single update of three bytes. The empty input gets no update at all.
                hash.update(std::string_view(c.input).substr(at, piece));
            }
            EXPECT_EQ(hex_encode(hash.finish()), c.digest) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(Sha256, FinishStartsOver) {
    Sha256 hash;
    hash.update("partial");
    (void)hash.finish();
    hash.update(as_bytes("abc"));
    EXPECT_EQ(hex_encode(hash.finish()), digest_cases[1].digest);
    // Nothing was added since the last finish, so the result is the digest of no bytes, row 0.
    EXPECT_EQ(hex_encode(hash.finish()), digest_cases[0].digest);

    // The hasher was just finished, so the new object takes over an empty state and must give the
    // plain digest of "abc".
    Sha256 moved = std::move(hash);
    moved.update("abc");
    EXPECT_EQ(hex_encode(moved.finish()), digest_cases[1].digest);
}

}  // namespace
}  // namespace tembry
