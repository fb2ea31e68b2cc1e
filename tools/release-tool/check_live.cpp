// check-live: what a service serves, fetched and checked as a launcher does.
#include <variant>

#include "scratch_folder.hpp"
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace {

// A download whose progress nobody watches.
class NoProgress final : public DownloadProgress {
  public:
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

}  // namespace

// Works in three steps, and the first failure ends the check: request the index, read it for every
// launcher generation, then download and check the archive once per generation. On success the
// result is the text to show.
Result<std::string> check_live(const CheckLiveOptions& options) {
    const std::string& service = options.service;
    auto requested = with_context(request_update_index(service, options.access_token),
                                  [&] { return "fetch the update index of " + service; });
    if (!requested) {
        return fail(std::move(requested.error()));
    }
    // The answer is a variant: a string is the index document, and the other alternatives say why
    // none was served.
    const auto* body = std::get_if<std::string>(&*requested);
    if (body == nullptr) {
        // The last branch takes whatever alternative is neither NotFound nor Unauthorized.
        std::string why = std::holds_alternative<UpdateIndexAnswer::NotFound>(*requested)
                              ? "has no update index for the user's channel (404)"
                          : std::holds_alternative<UpdateIndexAnswer::Unauthorized>(*requested)
                              ? "did not accept the access token (401)"
                              : "refuses the release to the user (403)";
        // The service did answer here, so this is reported as invalid data, unlike a failed
        // request, whose own error is passed on above.
        return fail("the service " + service + " " + why, ErrorKind::invalid_data);
    }
    const LauncherGenerations launchers = given_or_built_in(options.launchers);
    // Reads the exact body received; the parsed index then steers the downloads below, so nothing
    // is downloaded when it is refused.
    auto index = read_index_for_every_generation(*body, options.last_seen_sequence, launchers);
    if (!index) {
        return fail(std::move(index.error()).context("check the update index of " + service));
    }

    // The archive is downloaded, proven, unpacked and checked by the launcher's own road, into a
    // scratch folder standing for an install folder, once for every generation.
    const NoProgress progress;
    if (auto checked = for_every_generation(
            launchers,
            [&](const ReleaseKeys& keys) -> Status {
                // Created inside the lambda, so each generation starts in its own folder and
                // cannot pass on files an earlier run unpacked. The object must outlive the
                // download, which writes beneath its path.
                auto scratch = ScratchFolder::create();
                if (!scratch) {
                    return fail(std::move(scratch.error()));
                }
                return download_release(scratch->path(), scratch->path() / "release", service,
                                        options.access_token, *index, progress, keys);
            });
        !checked) {
        return fail(std::move(checked.error()).context("check the live release archive"));
    }
    // The closing line about generations appears only if launchers were named in the options; with
    // the built-in ones the text ends after the archive line.
    return "live: " + index_summary(*index, *body) +
           "\narchive: every file matches its signed manifest\n" +
           (options.launchers.empty() ? std::string()
                                      : "every one of the " + std::to_string(launchers.size()) +
                                            " launcher generations given takes both\n");
}

}  // namespace tembry::release_tool
