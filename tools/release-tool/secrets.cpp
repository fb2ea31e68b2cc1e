// Access tokens and passphrases, read into wiped memory.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <span>

#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/terminal.hpp"
#include "tembry/release-tool/release_tool.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

// A secret's bytes from a source read in pieces, none of them left behind outside the secret.
template <class ReadSome>
Result<SecretString> read_secret(ReadSome read_some) {
    SecretString text;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        auto read = read_some(std::span(buffer));
        if (!read) {
            sodium_memzero(buffer.data(), buffer.size());
            return fail(std::move(read.error()));
        }
        if (*read == 0) {
            break;
        }
        text.append(std::string_view(reinterpret_cast<const char*>(buffer.data()), *read));
    }
    sodium_memzero(buffer.data(), buffer.size());
    return text;
}

Result<SecretString> read_secret_file(const fs::path& path) {
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    return read_secret([&](std::span<std::uint8_t> buffer) { return file->read_some(buffer); });
}

}  // namespace

Result<SecretString> read_token_file(const fs::path& path) {
    const auto context = [&] { return "read the access token " + path_text(path); };
    auto text = with_context(read_secret_file(path), context);
    if (!text) {
        return fail(std::move(text.error()));
    }
    const std::string_view token = trim(text->reveal());
    if (token.empty()) {
        return fail(
            Error::message("the file holds no token", ErrorKind::invalid_data).context(context()));
    }
    return SecretString(token);
}

namespace {

// The passphrase as given: a file's first line, or (for "-") one line of the standard input, typed
// unseen at a terminal.
Result<SecretString> passphrase_line(const fs::path& path, std::string_view prompt) {
    const bool from_input = path == "-";
    const auto context = [&] {
        return from_input ? std::string("read the passphrase from the standard input")
                          : "read the passphrase " + path_text(path);
    };
    Result<SecretString> text =
        from_input ? platform::read_input_line(prompt) : read_secret_file(path);
    if (!text) {
        return fail(std::move(text.error()).context(context()));
    }
    // The first line, as a passphrase file holds it.
    std::string_view line = text->reveal().substr(0, text->reveal().find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return fail(
            Error::message("the passphrase is empty", ErrorKind::invalid_data).context(context()));
    }
    return SecretString(line);
}

}  // namespace

Result<SecretString> read_passphrase(const fs::path& path) {
    return passphrase_line(path, "passphrase of the private key: ");
}

Result<SecretString> read_new_passphrase(const fs::path& path) {
    auto first = passphrase_line(path, "passphrase for the new private key: ");
    if (!first || path != "-" || !platform::input_is_terminal()) {
        return first;
    }
    // Typed unseen, a mistake would make a key nobody can open: it is typed twice.
    auto second = passphrase_line(path, "the same passphrase again: ");
    if (!second) {
        return fail(std::move(second.error()));
    }
    if (!(*first == *second)) {
        return fail("the two passphrases typed differ: no key was written",
                    ErrorKind::invalid_data);
    }
    return first;
}

}  // namespace tembry::release_tool
