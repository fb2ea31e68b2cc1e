/*
 * Keeps a service's state as JSON files and plain folders under one root. prepare() lays out the
 * folders and a first users file, and the later calls build their paths on that layout. Nothing is
 * held in memory between calls: users, client ids, sessions and knobs are read and parsed anew
 * each time, so an edit made by hand counts from the next call. A missing file is a normal state
 * with a default result, while a file with bad content is an error that names its path.
 * take_knob() both reads and writes, since it counts down the uses of a knob.
 */
#include "state_folder.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <set>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/write_atomically.hpp"

namespace tembry::stand_in {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view users_file = "users.json";
constexpr std::string_view clients_file = "clients.json";
constexpr std::string_view sessions_file = "sessions.json";
constexpr std::string_view knobs_file = "knobs.json";
constexpr std::string_view releases_folder = "releases";
constexpr std::string_view files_folder = "files";
constexpr std::string_view reports_folder = "reports";

// The keys allowed at the top of the knobs file. A new route needs the array size raised too, and
// the list in take_knob()'s error text is written out by hand, so it must be changed along with
// this one.
constexpr std::array<std::string_view, 7> knob_routes = {
    "authorize", "discord", "refresh", "sign_out", "manifest", "files", "envelope"};

// The file's JSON, or nothing when the file does not exist.
Result<std::optional<json>> read_json_file(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        // Only "not found" becomes an empty optional; other read errors are passed on. A file that
        // holds the JSON value null still gives a filled optional, so callers can tell it from a
        // missing file.
        if (is_not_found(bytes.error())) {
            return std::optional<json>();
        }
        return fail(std::move(bytes.error()).context("read " + path_text(path)));
    }
    // An empty or cut-off file makes the parser throw, and the exception is turned into an
    // invalid_data error here so that it does not reach the callers.
    try {
        return std::optional<json>(json::parse(*bytes));
    } catch (const json::exception& e) {
        return fail(
            Error::message(e.what(), ErrorKind::invalid_data).context("read " + path_text(path)));
    }
}

Status write_json_file(const fs::path& path, const json& value) {
    const std::string text = value.dump(2) + "\n";
    return with_context(write_atomically(path, as_bytes(text)),
                        [&] { return "write " + path_text(path); });
}

// Reads one string and reports trouble through ok, which is only ever lowered, so a caller can
// read several members and test once at the end. Missing and null count as the same and are bad
// only when required. A value of another type is bad even for an optional member. An empty string
// passes, also for a required one.
std::string string_member(const json& object, const char* key, bool required, bool& ok) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        ok = ok && !required;
        return {};
    }
    if (!it->is_string()) {
        ok = false;
        return {};
    }
    return it->get<std::string>();
}

Result<User> read_user(const json& entry) {
    if (!entry.is_object()) {
        return fail("a user is not a JSON object", ErrorKind::invalid_data);
    }
    bool ok = true;
    User user;
    user.discord_id = string_member(entry, "discord_id", true, ok);
    user.username = string_member(entry, "username", true, ok);
    user.display_name = string_member(entry, "display_name", true, ok);
    // An empty avatar or channel is treated like a missing one, leaving the optional unset.
    if (auto avatar = string_member(entry, "avatar", false, ok); !avatar.empty()) {
        user.avatar = avatar;
    }
    if (auto channel = string_member(entry, "channel", false, ok); !channel.empty()) {
        user.channel = channel;
    }
    const auto developer = entry.find("developer");
    const auto member = entry.find("member");
    // Both flags must be present as JSON true or false; 1 or "true" is refused, not converted.
    if (!ok || developer == entry.end() || !developer->is_boolean() || member == entry.end() ||
        !member->is_boolean()) {
        return fail("user " + quoted_text(entry.dump()) +
                        " needs the strings discord_id, username, display_name and the booleans "
                        "developer, member",
                    ErrorKind::invalid_data);
    }
    user.developer = developer->get<bool>();
    user.member = member->get<bool>();
    // index_file() uses a channel as a folder name, so a user whose channel is not a plain name is
    // refused on load.
    if (user.channel && !is_plain_name(*user.channel)) {
        return fail("user " + user.discord_id + " has channel " + quoted_text(*user.channel) +
                        ", which is not a plain name",
                    ErrorKind::invalid_data);
    }
    return user;
}

// The counterpart of read_session(): a key renamed or dropped here must change there as well.
// ended_at is written as null for a session that has not ended, because the reader requires the
// key to exist.
json session_json(const Session& session) {
    json entry = {
        {"id", session.id},
        {"discord_id", session.discord_id},
        {"client_id", session.client_id},
        {"access_token_sha256", session.access_token_sha256},
        {"refresh_token_sha256", session.refresh_token_sha256},
        {"access_expires_at", session.access_expires_at},
        {"created_at", session.created_at},
        {"refreshed_at", session.refreshed_at},
        {"ended_at", nullptr},
        {"ended_by", session.ended_by},
    };
    if (session.ended_at) {
        entry["ended_at"] = *session.ended_at;
    }
    return entry;
}

// Throws a json::exception on a missing key or a wrong type, so it must be called inside a try
// block, as sessions() does.
Session read_session(const json& entry) {
    Session session;
    session.id = entry.at("id").get<std::string>();
    session.discord_id = entry.at("discord_id").get<std::string>();
    session.client_id = entry.at("client_id").get<std::string>();
    session.access_token_sha256 = entry.at("access_token_sha256").get<std::string>();
    session.refresh_token_sha256 = entry.at("refresh_token_sha256").get<std::string>();
    session.access_expires_at = entry.at("access_expires_at").get<std::int64_t>();
    session.created_at = entry.at("created_at").get<std::int64_t>();
    session.refreshed_at = entry.at("refreshed_at").get<std::int64_t>();
    if (const auto& ended = entry.at("ended_at"); !ended.is_null()) {
        session.ended_at = ended.get<std::int64_t>();
    }
    // Unlike the other keys, ended_by may be missing and then reads as an empty string; a value of
    // another type still throws.
    session.ended_by = entry.value("ended_by", "");
    return session;
}

Result<Knob> read_knob(std::string_view route, const json& entry) {
    const auto bad = [&](std::string why) {
        return fail("knob " + std::string(route) + " " + why, ErrorKind::invalid_data);
    };
    if (!entry.is_object()) {
        return bad("is not a JSON object");
    }
    Knob knob;
    // Each branch tests the key and its value together, so a known key with a bad value ends in
    // the same error as an unknown key. Status 100 and 599 pass, 99 and 600 do not, and negative
    // numbers fail as they are not unsigned. A times of 0 is refused here, which take_knob()
    // relies on when it subtracts one.
    for (const auto& [key, value] : entry.items()) {
        if (key == "delay_ms" && value.is_number_unsigned()) {
            knob.delay = std::chrono::milliseconds(value.get<std::uint64_t>());
        } else if (key == "status" && value.is_number_unsigned() && value.get<unsigned>() >= 100 &&
                   value.get<unsigned>() <= 599) {
            knob.status = value.get<int>();
        } else if (key == "times" && value.is_number_unsigned() && value.get<unsigned>() > 0) {
            // counted by take_knob
        } else if (key == "problem" && value.is_string()) {
            knob.problem = value.get<std::string>();
        } else if (key == "title" && value.is_string()) {
            knob.title = value.get<std::string>();
        } else if (key == "user" && value.is_string()) {
            knob.user = value.get<std::string>();
        } else if (key == "error" && value.is_string()) {
            knob.error = value.get<std::string>();
        } else {
            return bad("has " + quoted_text(key) + " " + value.dump() +
                       ": expected delay_ms, status (100-599), times (> 0), problem, title, user, "
                       "error");
        }
    }
    return knob;
}

}  // namespace

Status StateFolder::prepare() const {
    // The empty path stands for the root itself, which comes first in the list.
    for (const auto& folder : {fs::path(), fs::path(releases_folder), fs::path(files_folder),
                               fs::path(reports_folder)}) {
        const auto path = root_ / folder;
        if (auto made = platform::create_folders(path); !made) {
            return fail(std::move(made.error()).context("create " + path_text(path)));
        }
    }
    const auto users_path = root_ / users_file;
    auto existing = read_json_file(users_path);
    if (!existing) {
        return fail(std::move(existing.error()));
    }
    // An existing users file is left as it is, whatever JSON it holds; its shape is checked later
    // by users(). One that cannot be parsed has already failed above and is not overwritten.
    if (*existing) {
        return {};
    }
    // The doubled inner braces make "users" an array holding one object, the form users() expects.
    const json users = {{"users",
                         {{
                             {"discord_id", "100000000000000001"},
                             {"username", "demo"},
                             {"display_name", "Demo Developer"},
                             {"avatar", nullptr},
                             {"channel", "developer"},
                             {"developer", true},
                             {"member", true},
                         }}}};
    return write_json_file(users_path, users);
}

Result<std::vector<User>> StateFolder::users() const {
    const auto path = root_ / users_file;
    auto document = read_json_file(path);
    if (!document) {
        return fail(std::move(document.error()));
    }
    std::vector<User> users;
    if (!*document) {
        return users;
    }
    const json& value = **document;
    // The order matters: indexing a const json object with a key it lacks is undefined, so
    // contains() has to come first.
    if (!value.is_object() || !value.contains("users") || !value["users"].is_array()) {
        return fail(Error::message("expected {\"users\": [...]}", ErrorKind::invalid_data)
                        .context("read " + path_text(path)));
    }
    // Ids must be unique across the file. One repeated id or one bad entry fails the whole call,
    // and no partial list is returned.
    std::set<std::string> seen;
    for (const auto& entry : value["users"]) {
        auto user = read_user(entry);
        if (!user) {
            return fail(std::move(user.error()).context("read " + path_text(path)));
        }
        if (!seen.insert(user->discord_id).second) {
            return fail(Error::message("discord_id " + user->discord_id + " appears twice",
                                       ErrorKind::invalid_data)
                            .context("read " + path_text(path)));
        }
        users.push_back(std::move(*user));
    }
    return users;
}

Result<std::vector<std::string>> StateFolder::client_ids(
    const std::vector<std::string>& defaults) const {
    const auto path = root_ / clients_file;
    auto document = read_json_file(path);
    if (!document) {
        return fail(std::move(document.error()));
    }
    // The defaults apply only when the file is missing. A file with an empty array passes the
    // checks below and gives an empty list.
    if (!*document) {
        return defaults;
    }
    const json& value = **document;
    const auto ids = value.is_object() ? value.find("discord_client_ids") : value.end();
    if (ids == value.end() || !ids->is_array() ||
        !std::ranges::all_of(*ids, [](const json& id) { return id.is_string(); })) {
        return fail(
            Error::message("expected {\"discord_client_ids\": [\"...\"]}", ErrorKind::invalid_data)
                .context("read " + path_text(path)));
    }
    return ids->get<std::vector<std::string>>();
}

Result<std::vector<Session>> StateFolder::sessions() const {
    const auto path = root_ / sessions_file;
    auto document = read_json_file(path);
    if (!document) {
        return fail(std::move(document.error()));
    }
    std::vector<Session> sessions;
    if (!*document) {
        return sessions;
    }
    // Covers both a missing "sessions" key and a bad entry; either one drops the sessions read so
    // far and returns an error.
    try {
        for (const auto& entry : (*document)->at("sessions")) {
            sessions.push_back(read_session(entry));
        }
    } catch (const json::exception& e) {
        return fail(
            Error::message(e.what(), ErrorKind::invalid_data).context("read " + path_text(path)));
    }
    return sessions;
}

// Replaces the whole file, so the caller must pass every session it wants kept, not just the
// changed ones.
Status StateFolder::save_sessions(const std::vector<Session>& sessions) const {
    json list = json::array();
    for (const auto& session : sessions) {
        list.push_back(session_json(session));
    }
    return write_json_file(root_ / sessions_file, json{{"sessions", std::move(list)}});
}

Result<std::optional<Knob>> StateFolder::take_knob(std::string_view route) const {
    const auto path = root_ / knobs_file;
    auto document = read_json_file(path);
    if (!document) {
        return fail(std::move(document.error()));
    }
    if (!*document) {
        return std::optional<Knob>();
    }
    json& knobs = **document;
    if (!knobs.is_object()) {
        return fail(Error::message("expected a JSON object", ErrorKind::invalid_data)
                        .context("read " + path_text(path)));
    }
    // Every name in the file is checked, not just the requested one, so one misspelled knob fails
    // the calls for all routes. The values are checked only for the requested route.
    for (const auto& [name, value] : knobs.items()) {
        if (std::ranges::find(knob_routes, name) == knob_routes.end()) {
            return fail(Error::message("unknown knob " + quoted_text(name) +
                                           "; known: authorize, discord, refresh, sign_out, "
                                           "manifest, files, envelope",
                                       ErrorKind::invalid_data)
                            .context("read " + path_text(path)));
        }
    }
    const auto it = knobs.find(route);
    if (it == knobs.end()) {
        return std::optional<Knob>();
    }
    // The knob is copied out before the count changes, since erasing its entry invalidates the
    // iterator. A malformed knob returns here without using up a count.
    auto knob = read_knob(route, *it);
    if (!knob) {
        return fail(std::move(knob.error()).context("read " + path_text(path)));
    }
    // With times 2, the first call stores 1, the second removes the entry and the third finds no
    // knob. Without times the file is not rewritten and the knob applies to every call until
    // someone edits it.
    if (const auto times = it->find("times"); times != it->end()) {
        const auto left = times->get<std::uint64_t>() - 1;
        if (left == 0) {
            knobs.erase(it);
        } else {
            *times = left;
        }
        // The new count is written before the knob is handed out; if that fails, the caller gets
        // the error and no knob.
        if (auto written = write_json_file(path, knobs); !written) {
            return fail(std::move(written.error()));
        }
    }
    return std::optional<Knob>(std::move(*knob));
}

// Only builds the path. prepare() makes the releases folder but no channel folders inside it.
fs::path StateFolder::index_file(std::string_view channel) const {
    return root_ / releases_folder / fs::path(channel) / "index.json";
}

fs::path StateFolder::archive_file(std::string_view sha256) const {
    return root_ / files_folder / fs::path(sha256);
}

// Writes the envelope's bytes as given, without parsing them, and returns the path of the new
// file.
Result<fs::path> StateFolder::store_report(std::string_view envelope) const {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The random tag keeps apart the names of reports stored within the same millisecond.
    std::array<std::uint8_t, 4> tag{};
    random_bytes(tag);
    std::string stamp = std::to_string(now);
    // Pads the milliseconds to 13 digits so that sorting by name is sorting by time: 999999999999
    // has 12 digits and gets one zero in front. The size test stops the unsigned subtraction from
    // wrapping around for longer numbers.
    stamp.insert(0, stamp.size() < 13 ? 13 - stamp.size() : 0, '0');
    const auto path = root_ / reports_folder / (stamp + "-" + hex_encode(tag) + ".envelope");
    if (auto written = write_atomically(path, as_bytes(envelope)); !written) {
        return fail(std::move(written.error()).context("write " + path_text(path)));
    }
    return path;
}

}  // namespace tembry::stand_in
