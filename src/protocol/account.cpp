/*
 * Builds the reader that fills an Account from a JSON object, one table row per member, giving its
 * key, whether it is required and a factory for its value's reader.
 */
#include "tembry/protocol/account.hpp"

namespace tembry {

using namespace strict_json;

namespace {

std::unique_ptr<ValueReader> optional_string_reader(std::optional<std::string>& target) {
    return optional_reader<std::string>(target, [](std::string& s) { return string_reader(s); });
}

}  // namespace

// The rows capture `account` by reference and the value readers write straight into it, so it must
// outlive the returned reader.
std::unique_ptr<ValueReader> account_reader(Account& account) {
    return record_reader(
        "an account object",
        {
            {"discord_id", true, [&] { return string_reader(account.discord_id); }},
            {"username", true, [&] { return string_reader(account.username); }},
            {"display_name", true, [&] { return string_reader(account.display_name); }},
            {"avatar", false, [&] { return optional_string_reader(account.avatar); }},
            {"channel", false, [&] { return optional_string_reader(account.channel); }},
            {"developer", true, [&] { return boolean_reader(account.developer); }},
        });
}

}  // namespace tembry
