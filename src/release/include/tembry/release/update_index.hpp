// The update index: which release is current for the signed-in user, fetched from the service,
// proven genuine (signed for the index domain by a release key) and fresh (never older than an
// index this installation has accepted before).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry {

// The largest update index answer a launcher reads; a longer one fails every update check.
inline constexpr std::size_t largest_update_index = 65536;

// The one platform an index may name: the product runs on it only, whichever system it is
// developed on.
inline constexpr std::string_view release_platform = "windows-x86_64";

// What the service said about the user's update index. Errors are not among them: they come as the
// error of the Result.
struct UpdateIndexAnswer {
    struct NotFound {  // 404: no index for the user's channel
        bool operator==(const NotFound&) const = default;
    };
    struct Unauthorized {  // 401: the access token was not accepted
        bool operator==(const Unauthorized&) const = default;
    };
    struct Forbidden {  // 403: the user has no right to the release
        bool operator==(const Forbidden&) const = default;
    };

    std::variant<Index, NotFound, Unauthorized, Forbidden> outcome;
};

// The service's answer for the index at "{feed_address}/v1/developer/manifest": the body of a 200
// (read up to largest_update_index, not yet checked), or what a 401, 403 or 404 means. Sends the
// launcher's own request and writes nothing.
Result<std::variant<std::string, UpdateIndexAnswer::NotFound, UpdateIndexAnswer::Unauthorized,
                    UpdateIndexAnswer::Forbidden>>
request_update_index(std::string_view feed_address, const SecretString& access_token);

// Fetches the index from "{feed_address}/v1/developer/manifest", checks it against the sequence
// number last recorded in the install folder, and on success records its sequence number (when it
// is higher) and its release notes there. The sequence number is recorded before anything of the
// release is installed, so an older index is never accepted again.
Result<UpdateIndexAnswer> fetch_update_index(const std::filesystem::path& install_folder,
                                             std::string_view feed_address,
                                             const SecretString& access_token);

// Reads and checks an index answer body: a signed envelope for the index domain whose index is
// for this platform and one of the edition's channels, not older than `last_seen_sequence`, and
// naming its version and archive with plain names. Reads and writes nothing.
Result<Index> check_update_index(std::span<const std::uint8_t> body,
                                 std::uint64_t last_seen_sequence);
// The same check against another key table, for publishers who check their releases before the
// keys are built into a launcher.
Result<Index> check_update_index(std::span<const std::uint8_t> body,
                                 std::uint64_t last_seen_sequence, const ReleaseKeys& keys);

}  // namespace tembry
