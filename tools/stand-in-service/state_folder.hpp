// The stand-in service's state folder: plain JSON files and folders that tests, scripts and the
// release tool read and write directly. The service reads them anew on every request, so a change
// made while it runs counts from the next request; it writes only sessions.json, knobs.json (when
// a counted knob is used up) and the reports folder, always through a temporary file and a rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/error.hpp"

namespace tembry::stand_in {

struct User {
    std::string discord_id;
    std::string username;
    std::string display_name;
    std::optional<std::string> avatar;
    std::optional<std::string> channel;  // the release channel; "developer" when absent
    bool developer = false;              // holds the Scripter role
    bool member = false;                 // is in the Tembry Discord server
};

// One sign-in: its tokens are kept only as SHA-256 digests.
struct Session {
    std::string id;
    std::string discord_id;
    std::string client_id;
    std::string access_token_sha256;
    std::string refresh_token_sha256;
    std::int64_t access_expires_at = 0;  // seconds since 1970, UTC
    std::int64_t created_at = 0;
    std::int64_t refreshed_at = 0;
    std::optional<std::int64_t> ended_at;
    std::string ended_by;  // "sign-out" once ended
};

// A forced answer for one route, from knobs.json.
struct Knob {
    std::chrono::milliseconds delay{0};
    std::optional<int> status;
    std::optional<std::string> problem;  // problem code; the answer is then a problem
    std::optional<std::string> title;
    // The authorization page only: the approving user, or the error to send the browser back with.
    std::optional<std::string> user;
    std::optional<std::string> error;
};

class StateFolder {
  public:
    explicit StateFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Creates the folders that are missing, and users.json with one demo developer when there is
    // none.
    Status prepare() const;

    Result<std::vector<User>> users() const;
    // The Discord client ids whose authorization requests are accepted.
    Result<std::vector<std::string>> client_ids(const std::vector<std::string>& defaults) const;

    Result<std::vector<Session>> sessions() const;
    Status save_sessions(const std::vector<Session>& sessions) const;

    // The knob for the route, if any; a counted knob loses one use, and goes when none is left.
    Result<std::optional<Knob>> take_knob(std::string_view route) const;

    // The signed update index of the channel, as published.
    std::filesystem::path index_file(std::string_view channel) const;
    // The archive with this digest (lower-case hex), as published.
    std::filesystem::path archive_file(std::string_view sha256) const;

    // Keeps one received crash-report envelope; gives its file.
    Result<std::filesystem::path> store_report(std::string_view envelope) const;

  private:
    std::filesystem::path root_;
};

}  // namespace tembry::stand_in
