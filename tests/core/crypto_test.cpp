/*
 * Tests strict Ed25519 verification and the two key checks against published vectors, altered
 * signatures and the built-in release keys. Vectors arrive as hex, either from the table here or
 * from JSON files, and mostly pass through verify_hex(), which decodes them and calls the
 * verifier. Malformed vectors throw instead of counting as a refusal, so a damaged vector cannot
 * satisfy a test that expects false.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/settings.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

std::vector<std::uint8_t> unhex(std::string_view text) {
    auto bytes = hex_decode(text);
    if (!bytes) {
        throw std::invalid_argument("bad hex in a test vector");
    }
    return *bytes;
}

// Checks the length before copying, since std::copy into the fixed array would write past its end
// for longer input and leave zeros for shorter input.
template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(std::string_view text) {
    const auto bytes = unhex(text);
    if (bytes.size() != N) {
        throw std::invalid_argument("wrong length in a test vector");
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The verifier takes exactly 64 signature bytes; any other length is refused before it.
bool verify_hex(std::string_view key, std::string_view message, std::string_view signature) {
    // The signature is not decoded with unhex_array<64>, which would throw on a wrong length; a
    // vector with such a signature has to yield false. The key gets no such leniency and must be
    // 32 bytes.
    const auto sig = unhex(signature);
    if (sig.size() != 64) {
        return false;
    }
    Ed25519Signature s{};
    std::copy(sig.begin(), sig.end(), s.begin());
    return verify_ed25519_strict(unhex_array<32>(key), unhex(message), s);
}

// A file that cannot be opened gives the parser empty input, which throws, so a missing vector
// file fails the test.
nlohmann::json read_vectors(const char* name) {
    std::ifstream in(test::vectors_folder() / "ed25519" / name);
    return nlohmann::json::parse(in);
}

struct Rfc8032Case {
    const char* name;
    const char* key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1.
const Rfc8032Case rfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46"
     "bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8"
     "c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "65"
     "94a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bb"
     "d454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "03"
     "03dca179c138ac17ad9bef1177331a704"},
};

// Each alteration is undone before the next, so every refusal is caused by a single change. The
// key is changed last and needs no undoing, because the arrays are decoded afresh for each case.
TEST(Ed25519, AcceptsTheRfc8032VectorsAndNothingAltered) {
    for (const auto& c : rfc8032) {
        EXPECT_TRUE(verify_hex(c.key, c.message, c.signature)) << c.name;

        auto key = unhex_array<32>(c.key);
        auto message = unhex(c.message);
        auto signature = unhex_array<64>(c.signature);
        message.push_back(0);
        EXPECT_FALSE(verify_ed25519_strict(key, message, signature))
            << c.name << ", longer message";
        message.pop_back();
        // Bytes 0 to 31 of a signature hold R and bytes 32 to 63 hold S, so index 0 alters R and
        // index 40 alters S.
        signature[0] ^= 1;
        EXPECT_FALSE(verify_ed25519_strict(key, message, signature)) << c.name << ", changed R";
        signature[0] ^= 1;
        signature[40] ^= 1;
        EXPECT_FALSE(verify_ed25519_strict(key, message, signature)) << c.name << ", changed S";
        signature[40] ^= 1;
        key[5] ^= 1;
        EXPECT_FALSE(verify_ed25519_strict(key, message, signature)) << c.name << ", other key";
    }
}

TEST(Ed25519, RefusesANonCanonicalScalar) {
    // S + L verifies under the cofactorless equation just like S, so only the canonical-S check
    // refuses it.
    const auto& c = rfc8032[0];
    auto signature = unhex_array<64>(c.signature);
    // The group order L, least significant byte first like S itself, so the addition below can run
    // from index 0 upwards.
    const auto order =
        unhex_array<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Adds with carry, byte by byte. The first step is 0x5f + 0xed = 0x14c, which stores 0x4c
        // and carries 1; the next is 0xb8 + 0xd3 + 1 = 0x18c, which stores 0x8c and carries 1.
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // S is below L and L is below 2^253, so the sum fits in 32 bytes. A carry left over would mean
    // the stored scalar is a truncated value, not S + L.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(verify_ed25519_strict(unhex_array<32>(c.key), {}, signature));
}

TEST(Ed25519, StrictFormAcceptsOnlyTheMixedOrderCaseOfTheEdgeCases) {
    // What each of the twelve edge cases exercises, and whether the strict form accepts it.
    struct Expectation {
        const char* what;
        bool accepted;
    };
    const Expectation expected[] = {
        {"small-order key and R, S = 0", false},
        {"small-order key, mixed-order R", false},
        {"mixed-order key, small-order R", false},
        {"mixed-order key and R, cofactorless equation holds", true},
        {"mixed-order key and R, only the cofactored equation holds", false},
        {"mixed-order key, holds only for some cofactored forms", false},
        {"S above the group order", false},
        {"S far above the group order", false},
        {"non-canonical R", false},
        {"non-canonical R, other hash", false},
        {"non-canonical key", false},
        {"non-canonical key, other hash", false},
    };
    const auto cases = read_vectors("speccheck-cases.json");
    // The expectations are matched to the file's cases by position. The assertion stops the test
    // on a different count, before expected[i] could be read out of range.
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(verify_hex(c.at("pub_key").get<std::string>(), c.at("message").get<std::string>(),
                             c.at("signature").get<std::string>()),
                  expected[i].accepted)
            << "case " << i << ": " << expected[i].what;
    }
}

TEST(Ed25519, AgreesWithWycheproof) {
    const auto vectors = read_vectors("wycheproof-ed25519.json");
    std::size_t count = 0;
    for (const auto& group : vectors.at("testGroups")) {
        const auto key = group.at("publicKey").at("pk").get<std::string>();
        for (const auto& t : group.at("tests")) {
            // Any result other than "valid" is expected to be refused.
            const bool valid = t.at("result").get<std::string>() == "valid";
            EXPECT_EQ(
                verify_hex(key, t.at("msg").get<std::string>(), t.at("sig").get<std::string>()),
                valid)
                << "tcId " << t.at("tcId") << ": " << t.at("comment");
            ++count;
        }
    }
    // Comparing with the file's own total catches groups or tests that the loops did not reach.
    EXPECT_EQ(count, vectors.at("numberOfTests").get<std::size_t>());
}

// Separates the two key checks: is_ed25519_point() accepts whatever decompresses to a curve point,
// while is_valid_ed25519_public_key() also refuses small-order, mixed-order and non-canonical
// keys.
TEST(Ed25519, DecodingAKeyOnlyDecompressesThePoint) {
    struct Case {
        const char* what;
        const char* key;
        bool point;
        bool valid_key;
    };
    // Keys are little-endian with the sign of x in the top bit of the last byte. A first byte of
    // 02 followed by zeros is thus y = 2, and p - 1, which ends in 7f, ends in ff once the sign
    // bit is set.
    const Case cases[] = {
        {"RFC 8032 key", rfc8032[0].key, true, true},
        {"y = 2 is not on the curve",
         "0200000000000000000000000000000000000000000000000000000000000000", false, false},
        {"identity, small order",
         "0100000000000000000000000000000000000000000000000000000000000000", true, false},
        {"mixed-order key", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
         true, false},
        {"non-canonical y = p - 1 with the sign bit set",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true, false},
    };
    for (const auto& c : cases) {
        const auto key = unhex_array<32>(c.key);
        EXPECT_EQ(is_ed25519_point(key), c.point) << c.what;
        EXPECT_EQ(is_valid_ed25519_public_key(key), c.valid_key) << c.what;
    }
}

TEST(Ed25519, BuiltInReleaseKeysAreValid) {
    EXPECT_TRUE(is_valid_ed25519_public_key(settings::release_key_online));
    EXPECT_TRUE(is_valid_ed25519_public_key(settings::release_key_backup));
    // The same key entered twice would pass both checks above, yet leave no separate backup.
    EXPECT_NE(settings::release_key_online, settings::release_key_backup);
}

}  // namespace
}  // namespace tembry
