/*
 * Pins the bytes an envelope signature covers, the order of the checks in verify, the exact
 * refusal texts and the JSON form that signer and reader share. Most tests sign with fixed keys of
 * their own, change the signed copy where a refusal is wanted, and pass it to verify with a key
 * table. Verification checks the identity (domain, schema and key id) first, then decodes the
 * named key, then looks at the signature's length, and only a signature that matches lets the
 * payload out. One test uses the built-in keys instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry {
namespace {

using signing::SigningKey;

// Fills the whole seed with one value, so each run gets the same keys, and the fills 1 and 2 give
// two different ones.
SigningKey key_from(std::uint8_t fill) {
    signing::Ed25519Seed seed{};
    seed.fill(fill);
    return SigningKey::from_seed(seed);
}

// A key table of the tests' own keys, with the ids of the built-in table.
struct TestKeys {
    SigningKey online = key_from(1);
    SigningKey backup = key_from(2);
    // Members are initialized in the order they are declared, so the table must stay below the two
    // keys it reads. Online comes first because a test below replaces it by position.
    ReleaseKeys table{{{"online", online.public_key()}, {"backup", backup.public_key()}}};
};

// Signs with the key and the id it is given. The tests here pass matching pairs; where the label
// must be wrong, they change key_id after signing, so the signature stays that of the real signer.
SignedEnvelope sign(const SigningKey& key, std::string_view key_id, std::string_view payload,
                    std::string_view domain = edition.index_domain) {
    auto envelope = signing::sign_envelope(key, key_id, domain, as_bytes(payload));
    EXPECT_TRUE(envelope);
    return *envelope;
}

// Turns a verification into one string: the full error text, or the word accepted, so a row that
// must pass fits in the same table as the refusals. On the way it requires a refusal to have the
// kind invalid_data.
std::string refusal(const SignedEnvelope& envelope, std::string_view expected_domain,
                    const ReleaseKeys& keys) {
    auto verified = envelope.verify(expected_domain, keys);
    if (verified) {
        return "accepted";
    }
    const Error error = verified.error().to_error();
    EXPECT_EQ(error.kind(), ErrorKind::invalid_data);
    // Converting to the general Error must not change the message.
    EXPECT_EQ(error.message(), verified.error().message());
    return error.to_string();
}

TEST(SignatureMessage, BindsPrefixDomainSchemaAndPayloadDigest) {
    SignedEnvelope envelope{.domain = "developer_index",
                            .schema_version = 1,
                            .key_id = "online",
                            .payload = {'a', 'b'},
                            .signature = {}};
    auto message = signature_message(envelope);
    ASSERT_TRUE(message);
    // 18 bytes of prefix, 2 of domain length, 15 of domain, 2 of schema and 32 of digest make 69.
    ASSERT_EQ(message->size(), 69u);
    std::vector<std::uint8_t> expected;
    const std::string_view head = "signed-envelope-v1";
    expected.insert(expected.end(), head.begin(), head.end());
    // The domain's length stands before it in two big-endian bytes, so a longer or shorter domain
    // cannot run into the schema unnoticed.
    expected.insert(expected.end(), {0, 15});
    expected.insert(expected.end(), envelope.domain.begin(), envelope.domain.end());
    expected.insert(expected.end(), {0, 1});
    // The message holds the payload's digest and not the payload, so its size does not depend on
    // how long the payload is.
    const auto digest = sha256("ab");
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(*message, expected);

    // The key id and the signature are not part of it; the schema is, big-endian.
    envelope.key_id = "backup";
    envelope.signature = {1, 2, 3};
    EXPECT_EQ(*signature_message(envelope), expected);
    envelope.schema_version = 0x0102;
    // The schema starts at offset 18 + 2 + 15 = 35. With 0x0102 both of its bytes are nonzero, so
    // a lost high byte would show, which schema 1 cannot reveal.
    EXPECT_EQ((*signature_message(envelope))[35], 0x01);
    EXPECT_EQ((*signature_message(envelope))[36], 0x02);

    envelope.payload.clear();
    // An empty payload still contributes a full digest, that of zero bytes, at offset 37 right
    // after the schema.
    const auto empty = sha256("");
    EXPECT_TRUE(std::equal(empty.begin(), empty.end(), signature_message(envelope)->begin() + 37));
}

TEST(SignatureMessage, DomainLengthMustFitTwoBytes) {
    // 65535 is 0xFFFF, the largest length two bytes can hold. One byte more would become 0 if it
    // were cut to 16 bits, so it has to be an error.
    SignedEnvelope envelope{.domain = std::string(65535, 'd'),
                            .schema_version = 1,
                            .key_id = "online",
                            .payload = {},
                            .signature = {}};
    auto largest = signature_message(envelope);
    ASSERT_TRUE(largest);
    // 54 is the fixed part: 18 of prefix, 2 of length, 2 of schema and 32 of digest.
    EXPECT_EQ(largest->size(), 54u + 65535u);
    EXPECT_EQ((*largest)[18], 0xFF);
    EXPECT_EQ((*largest)[19], 0xFF);

    envelope.domain += 'd';
    auto too_large = signature_message(envelope);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().length, 65536u);
    EXPECT_EQ(too_large.error().message(), "envelope domain of 65536 bytes exceeds 65535");
}

TEST(SignedEnvelope, AcceptsEitherKeyAndHandsOutThePayloadItself) {
    const TestKeys keys;
    for (const auto* key_id : {"online", "backup"}) {
        // Both branches name members of keys, so the reference binds to the key itself and nothing
        // is copied.
        const auto& key = std::string_view(key_id) == "online" ? keys.online : keys.backup;
        for (const std::string_view payload : {"{\"version\":\"x\"}", ""}) {
            const SignedEnvelope envelope = sign(key, key_id, payload);
            auto verified = envelope.verify(edition.index_domain, keys.table);
            ASSERT_TRUE(verified) << key_id << ": " << verified.error().message();
            // Equal pointers show that verify hands out the envelope's own bytes and not a copy.
            // The result is therefore valid only while the envelope lives and its payload is not
            // reallocated.
            EXPECT_EQ(verified->data(), envelope.payload.data());
            EXPECT_EQ(verified->size(), payload.size());
        }
    }
}

// Each row expects the text of the first check that fails. Rows with two faults fix the order:
// schema 2 with an undecodable online key reports the identity, and a 63-byte signature with that
// same key reports the key.
TEST(SignedEnvelope, RefusesWithTheFirstFailingCheck) {
    const TestKeys keys;
    const SignedEnvelope good = sign(keys.online, "online", "payload");
    // Works on a copy, so rows do not affect one another. Nothing is signed again: the signature
    // remains the one made over the unchanged envelope.
    const auto changed = [&](auto change) {
        SignedEnvelope e = good;
        change(e);
        return e;
    };
    ReleaseKeys bad_online = keys.table;
    // Only the first byte is given and the others become zero; Ed25519 reads y with the lowest
    // byte first. The backup entry stays usable, which the row about decoding only the named key
    // relies on.
    bad_online[0].key = {2};  // y = 2 is not on the curve

    // One domain is expected but either key id will do, so the tail names both ids whichever part
    // of the identity was wrong.
    const std::string identity_tail = ", expected a developer_index signed by online or backup";
    struct Case {
        const char* name;
        SignedEnvelope envelope;
        std::string expected_domain;
        const ReleaseKeys* keys;
        std::string error;
    };
    const Case cases[] = {
        {"key id differing in case", changed([](auto& e) { e.key_id = "Online"; }),
         "developer_index", &keys.table,
         "envelope is a \"developer_index\" schema 1 signed by \"Online\"" + identity_tail},
        {"empty key id", changed([](auto& e) { e.key_id = ""; }), "developer_index", &keys.table,
         "envelope is a \"developer_index\" schema 1 signed by \"\"" + identity_tail},
        // The envelope's own words are outside text: quoted, and only their start shown.
        {"domain and key id with control characters, at length", changed([](auto& e) {
             // The text shown is the first 64 characters, counted before escaping: index, the line
             // break, the escape character and [2J make 10, and 54 of the d's follow. The dots
             // after the closing quote mark the cut.
             e.domain = "index\n\x1b[2J" + std::string(40000, 'd');
             // 30 + 2 + 32 = 64, so the cut falls inside the second run of k's and the line break
             // is still shown escaped.
             e.key_id = std::string(30, 'k') + "\r\n" + std::string(30000, 'k');
         }),
         "developer_index", &keys.table,
         "envelope is a \"index\\n\\u{1b}[2J" + std::string(54, 'd') +
             "\"... schema 1 signed by \"" + std::string(30, 'k') + "\\r\\n" +
             std::string(32, 'k') + "\"..." + identity_tail},
        {"release envelope where the index is expected",
         sign(keys.online, "online", "payload", edition.release_domain), "developer_index",
         &keys.table,
         "envelope is a \"developer_release\" schema 1 signed by \"online\"" + identity_tail},
        {"schema 0", changed([](auto& e) { e.schema_version = 0; }), "developer_index", &keys.table,
         "envelope is a \"developer_index\" schema 0 signed by \"online\"" + identity_tail},
        {"schema 2", changed([](auto& e) { e.schema_version = 2; }), "developer_index", &keys.table,
         "envelope is a \"developer_index\" schema 2 signed by \"online\"" + identity_tail},
        {"identity before the key", changed([](auto& e) { e.schema_version = 2; }),
         "developer_index", &bad_online,
         "envelope is a \"developer_index\" schema 2 signed by \"online\"" + identity_tail},
        {"key that does not decode", good, "developer_index", &bad_online,
         "compiled online release key is invalid: the key bytes are not a point of the Ed25519 "
         "curve"},
        {"only the named key is decoded", sign(keys.backup, "backup", "payload"), "developer_index",
         &bad_online, "accepted"},
        {"key before the signature length", changed([](auto& e) { e.signature.pop_back(); }),
         "developer_index", &bad_online,
         "compiled online release key is invalid: the key bytes are not a point of the Ed25519 "
         "curve"},
        {"63-byte signature", changed([](auto& e) { e.signature.pop_back(); }), "developer_index",
         &keys.table, "envelope signature is malformed: an Ed25519 signature has 64 bytes, not 63"},
        {"65-byte signature", changed([](auto& e) { e.signature.push_back(0); }), "developer_index",
         &keys.table, "envelope signature is malformed: an Ed25519 signature has 64 bytes, not 65"},
        {"domain too large for the message",
         changed([](auto& e) { e.domain = std::string(65536, 'd'); }), std::string(65536, 'd'),
         &keys.table,
         "build the envelope signature message: envelope domain of 65536 bytes exceeds 65535"},
        {"signature of zeros", changed([](auto& e) { e.signature.assign(64, 0); }),
         "developer_index", &keys.table,
         "envelope signature does not match the online release key: Ed25519 signature "
         "verification failed"},
        {"one payload byte changed", changed([](auto& e) { e.payload[3] ^= 0x20; }),
         "developer_index", &keys.table,
         "envelope signature does not match the online release key: Ed25519 signature "
         "verification failed"},
        {"payload byte added", changed([](auto& e) { e.payload.push_back('!'); }),
         "developer_index", &keys.table,
         "envelope signature does not match the online release key: Ed25519 signature "
         "verification failed"},
        {"online signature presented as backup", changed([](auto& e) { e.key_id = "backup"; }),
         "developer_index", &keys.table,
         "envelope signature does not match the backup release key: Ed25519 signature "
         "verification failed"},
        {"backup signature presented as online",
         [&] {
             // A genuine backup signature under the online id. The id alone picks the key to check
             // against; a signature that fits the other key of the table does not count.
             SignedEnvelope e = sign(keys.backup, "backup", "payload");
             e.key_id = "online";
             return e;
         }(),
         "developer_index", &keys.table,
         "envelope signature does not match the online release key: Ed25519 signature "
         "verification failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.envelope, c.expected_domain, *c.keys), c.error) << c.name;
    }
}

TEST(SignedEnvelope, IdentityMismatchCarriesTheEnvelopesIdentity) {
    const TestKeys keys;
    SignedEnvelope envelope = sign(keys.online, "online", "p", edition.release_domain);
    auto refused = envelope.verify(edition.index_domain, keys.table);
    ASSERT_FALSE(refused);
    // get_if gives null when the error holds another alternative, so the assertion below must end
    // the test before the fields are read.
    const auto* mismatch = std::get_if<EnvelopeError::IdentityMismatch>(&refused.error().error);
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->domain, "developer_release");
    EXPECT_EQ(mismatch->schema, 1);
    EXPECT_EQ(mismatch->key, "online");
    EXPECT_EQ(mismatch->expected, "developer_index");
    EXPECT_EQ(refused.error().message(),
              "envelope is a \"developer_release\" schema 1 signed by \"online\", expected a "
              "developer_index signed by online or backup");
}

TEST(SignedEnvelope, BuiltInKeysAcceptTheDevelopmentSignatures) {
    const auto& built_in = built_in_release_keys();
    ASSERT_EQ(built_in[0].id, "online");
    ASSERT_EQ(built_in[1].id, "backup");
    for (const auto* key_id : {"online", "backup"}) {
        auto key = signing::development_release_key(key_id);
        // Only the kind unsupported skips the test; another failure to get the key fails the
        // assertion below. The skip leaves the test at once, so a remaining id is not tried.
        if (!key && key.error().kind() == ErrorKind::unsupported) {
            GTEST_SKIP() << key.error().to_string();
        }
        ASSERT_TRUE(key) << key.error().to_string();
        const SignedEnvelope envelope = sign(*key, key_id, "{}", edition.release_domain);
        EXPECT_TRUE(envelope.verify(edition.release_domain)) << key_id;
        // The same envelope must fail under the other domain, so one signed as a release cannot
        // pass as an index.
        EXPECT_FALSE(envelope.verify(edition.index_domain)) << key_id;
    }
}

TEST(SignedEnvelope, ReadsWhatTheSignerWrites) {
    const TestKeys keys;
    const SignedEnvelope envelope = sign(keys.backup, "backup", "abc");
    const std::string json = signing::envelope_json(envelope);
    const std::string head =
        R"({"domain":"developer_index","schema_version":1,"key_id":"backup","payload":[97,98,99],)";
    // Only the head is compared as text. It fixes the order of the fields and the payload as a
    // list of byte values, abc being 97, 98, 99; the signature is covered by the round trip below.
    EXPECT_EQ(json.substr(0, head.size()), head);
    auto read = read_signed_envelope(as_bytes(json));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, envelope);
    EXPECT_TRUE(read->verify(edition.index_domain, keys.table));
}

}  // namespace
}  // namespace tembry
