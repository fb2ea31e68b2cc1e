// What a sign-in attempt or a refresh comes to when the service or Discord answered: outcomes the
// user acts on, not errors.
#pragma once

#include <variant>

#include "tembry/protocol/token_grant.hpp"

namespace tembry {

// A grant whose account is present.
struct SignedIn {
    TokenGrant grant;
};
// The user cancelled the wait for the browser.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
// The Discord account is not in the Tembry Discord server.
struct NotAMember {
    bool operator==(const NotAMember&) const = default;
};
// The account lacks the role that gives access.
struct NoAccess {
    bool operator==(const NoAccess&) const = default;
};
// Discord refused the authorization code.
struct DiscordRejected {
    bool operator==(const DiscordRejected&) const = default;
};

using SignInOutcome = std::variant<SignedIn, Cancelled, NotAMember, NoAccess, DiscordRejected>;

// A new grant; any account in the answer has been dropped.
struct Refreshed {
    TokenGrant grant;
};
// The service no longer knows the sign-in.
struct SessionEnded {
    bool operator==(const SessionEnded&) const = default;
};

using RefreshOutcome = std::variant<Refreshed, SessionEnded, NotAMember, NoAccess>;

}  // namespace tembry
