/*
 * Keeps the refresh token in the platform's credential store as little-endian UTF-16 and provides
 * the file lock that guards its refresh. Reading, writing and removing each build the entry's name
 * through the same checked step, so they reach the same entry. A token is converted from UTF-8 on
 * its way in and back on its way out, and malformed text is refused in both directions rather than
 * repaired. The storage methods take no lock themselves; a caller that reads, trades and rewrites
 * the token holds it around all three.
 */
#include "tembry/sign-in/stored_sign_in.hpp"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"

namespace tembry {
namespace {

// The store limits a secret in bytes and each UTF-16 unit takes two, hence half.
constexpr std::size_t max_token_units = platform::max_credential_secret_size / 2;

// Overwrites a scratch buffer that held part of a secret when it goes out of scope.
template <std::size_t N>
struct WipedBuffer {
    char bytes[N] = {};
    WipedBuffer() = default;
    // Not copyable, so that no second copy of the secret's bytes comes from the buffer itself.
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    // Unlike a plain memset, sodium_memzero is not optimized away for a buffer that is about to
    // die.
    ~WipedBuffer() { sodium_memzero(bytes, N); }
};

std::uint32_t byte_at(std::string_view bytes, std::size_t i) {
    // Plain char may be signed: without this step the byte 0xE2 could widen to 0xFFFFFFE2 and
    // break the comparisons and shifts of the callers.
    return static_cast<unsigned char>(bytes[i]);
}

// The length of valid UTF-8 text in UTF-16 code units: one per character, two for a character
// beyond U+FFFF (a four-byte sequence).
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::uint32_t b = byte_at(utf8, i);
        // Continuation bytes (10xxxxxx) add nothing; the lead byte counts for its whole character.
        // So C3 A9 gives 1 unit and F0 9F 98 80 gives 2.
        if ((b & 0xC0) != 0x80) {
            units += b >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

Result<SecretString> encode_utf16le(std::string_view utf8) {
    // Checked first because both the unit count and the decoding loop rely on it: the loop reads
    // the continuation bytes that a lead byte announces without checking for the end.
    if (!is_valid_utf8(utf8)) {
        return fail("the refresh token is not UTF-8", ErrorKind::invalid_data);
    }
    if (utf16_length(utf8) > max_token_units) {
        return fail("the refresh token is longer than " + std::to_string(max_token_units) +
                        " UTF-16 code units",
                    ErrorKind::invalid_data);
    }
    SecretString out;
    WipedBuffer<2> unit_bytes;
    const auto append_unit = [&](std::uint32_t unit) {
        // Low byte first: the unit 0x20AC is stored as AC 20.
        unit_bytes.bytes[0] = static_cast<char>(unit & 0xFF);
        unit_bytes.bytes[1] = static_cast<char>(unit >> 8);
        out.append({unit_bytes.bytes, 2});
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::uint32_t lead = byte_at(utf8, i);
        // The lead byte gives the sequence length, and the shifted mask keeps its payload bits:
        // 0x1F, 0x0F or 0x07 for two, three or four bytes. For E2 82 AC the lead leaves 0x2, the
        // next byte makes it 0x82 and the last 0x20AC.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code_point = (code_point << 6) | (byte_at(utf8, i + k) & 0x3F);
        }
        i += length;
        if (code_point >= 0x10000) {
            // A character beyond U+FFFF becomes a surrogate pair holding ten bits in each half.
            // U+1F600 leaves 0xF600 after the subtraction, which gives D83D and DE00.
            code_point -= 0x10000;
            append_unit(0xD800 + (code_point >> 10));
            append_unit(0xDC00 + (code_point & 0x3FF));
        } else {
            append_unit(code_point);
        }
    }
    return out;
}

Result<SecretString> decode_utf16le(std::string_view bytes) {
    // With an even size, the two-byte reads below stay inside the data.
    if (bytes.size() % 2 != 0) {
        return fail("the stored secret has an odd number of bytes", ErrorKind::invalid_data);
    }
    const auto unit_at = [&](std::size_t i) {
        return byte_at(bytes, i) | byte_at(bytes, i + 1) << 8;
    };
    const auto not_utf16 = [] {
        return fail("the stored secret is not valid UTF-16", ErrorKind::invalid_data);
    };
    SecretString out;
    WipedBuffer<4> utf8;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t code_point = unit_at(i);
        // A low surrogate is only valid after a high one, and the pair branch below consumes
        // those, so one met here stands alone.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
            return not_utf16();
        }
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // A high surrogate as the last unit has no partner to read.
            if (i + 2 >= bytes.size()) {
                return not_utf16();
            }
            const std::uint32_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return not_utf16();
            }
            // Reverses the split made when encoding: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of two skips the low half.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // Writes one to four bytes, which is what the buffer holds. Surrogates cannot reach the
        // three-byte branch, as they were joined or refused above.
        std::size_t length = 0;
        if (code_point < 0x80) {
            utf8.bytes[length++] = static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            utf8.bytes[length++] = static_cast<char>(0xC0 | (code_point >> 6));
            utf8.bytes[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            utf8.bytes[length++] = static_cast<char>(0xE0 | (code_point >> 12));
            utf8.bytes[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            utf8.bytes[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            utf8.bytes[length++] = static_cast<char>(0xF0 | (code_point >> 18));
            utf8.bytes[length++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            utf8.bytes[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            utf8.bytes[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        }
        out.append({utf8.bytes, length});
    }
    return out;
}

}  // namespace

// Builds the entry's name from the service's base URL and the edition, so each such pair has its
// own entry. Changing how the parts are joined would leave tokens stored under the former name
// unfound.
Result<platform::CredentialName> StoredSignIn::open() const {
    platform::CredentialName name;
    name.service = "sign-in/";
    name.service += edition.credential_service;
    name.user = service_.base_url;
    name.target = name.user + "." + name.service;
    // The store counts names in UTF-16 code units, so the names must be text to be counted.
    if (!is_valid_utf8(name.target)) {
        return fail(Error::message("the service's base URL is not UTF-8", ErrorKind::invalid_data)
                        .context("open the stored sign-in"));
    }
    // The user name is the part of the target before an ASCII dot, so the UTF-8 check of the
    // target covers it too.
    if (utf16_length(name.user) > platform::max_credential_user_length) {
        return fail(Error::message("the user name is longer than " +
                                       std::to_string(platform::max_credential_user_length) +
                                       " characters",
                                   ErrorKind::invalid_data)
                        .context("open the stored sign-in"));
    }
    if (utf16_length(name.target) > platform::max_credential_target_length) {
        return fail(Error::message("the target name is longer than " +
                                       std::to_string(platform::max_credential_target_length) +
                                       " characters",
                                   ErrorKind::invalid_data)
                        .context("open the stored sign-in"));
    }
    return name;
}

Result<std::optional<SecretString>> StoredSignIn::read() const {
    auto name = open();
    if (!name) {
        return fail(std::move(name.error()));
    }
    auto secret = platform::read_credential(*name);
    if (!secret) {
        // A missing entry gives an empty optional, which callers tell apart from a failed read. An
        // entry that cannot be decoded is an error, not a missing one.
        if (is_not_found(secret.error())) {
            return std::nullopt;
        }
        return fail(std::move(secret.error()).context("read the stored sign-in"));
    }
    auto token = with_context(decode_utf16le(secret->reveal()), "read the stored sign-in");
    if (!token) {
        return fail(std::move(token.error()));
    }
    return std::optional<SecretString>(std::move(*token));
}

Status StoredSignIn::write(const SecretString& refresh_token) const {
    auto name = open();
    if (!name) {
        return fail(std::move(name.error()));
    }
    // Encoding comes before the store is touched, so a token that is too long or not UTF-8 leaves
    // the present entry as it is.
    auto secret = with_context(encode_utf16le(refresh_token.reveal()), "write the stored sign-in");
    if (!secret) {
        return fail(std::move(secret.error()));
    }
    return with_context(platform::write_credential(*name, secret->reveal()),
                        "write the stored sign-in");
}

Status StoredSignIn::remove() const {
    auto name = open();
    if (!name) {
        return fail(std::move(name.error()));
    }
    auto removed = platform::remove_credential(*name);
    // An entry that is already gone counts as removed, so calling this twice succeeds.
    if (!removed && !is_not_found(removed.error())) {
        return fail(std::move(removed.error()).context("delete the stored sign-in"));
    }
    return {};
}

// The caller must keep the returned lock for as long as it works with the token, since the lock
// goes with that object.
Result<platform::FileLock> lock_sign_in_refresh(const std::filesystem::path& data_folder) {
    const auto folder = data_folder / names::locks_folder;
    // The lock file's folder may not exist yet, so it is created before the file is opened.
    if (auto created = platform::create_folders(folder); !created) {
        return fail(std::move(created.error()).context("create " + path_text(folder)));
    }
    const auto path = folder / names::sign_in_refresh_lock;
    auto lock = with_context(platform::FileLock::open(path),
                             [&] { return "open lock " + path_text(path); });
    if (!lock) {
        return lock;
    }
    // A failed lock closes the file as the handle goes.
    if (auto locked = lock->lock(); !locked) {
        return fail(std::move(locked.error()).context("lock " + path_text(path)));
    }
    return lock;
}

}  // namespace tembry
