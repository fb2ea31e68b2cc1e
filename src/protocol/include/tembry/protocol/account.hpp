// The account that the service names in its answers to a sign-in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tembry/core/strict_json.hpp"

namespace tembry {

struct Account {
    std::string discord_id;
    std::string username;  // the Discord user name, named in messages about the Scripter role
    std::string display_name;
    std::optional<std::string> avatar;
    std::optional<std::string> channel;  // the release channel as the service names it
    bool developer = false;              // may use Tembry Developer: holds the Scripter role

    bool operator==(const Account&) const = default;
};

// An account object: unknown members are skipped; a missing required member, a repeated member
// or a value of the wrong type is refused. "avatar" and "channel" may be missing or null.
std::unique_ptr<strict_json::ValueReader> account_reader(Account& account);

}  // namespace tembry
