// tembry-release: the publisher's tool. Exit codes: 0 done, 1 failed, 2 wrong usage.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/release-tool/release_tool.hpp"

namespace {

using namespace tembry;
namespace rt = tembry::release_tool;

constexpr std::string_view usage =
    "usage: tembry-release COMMAND [options]\n"
    "  keygen  --out FILE\n"
    "          a new Ed25519 key pair: the private key (PEM) into FILE, which must not exist;\n"
    "          the public key printed as the 64 hex digits that TEMBRY_RELEASE_KEY_ONLINE or\n"
    "          TEMBRY_RELEASE_KEY_BACKUP take\n"
    "  pack    --folder DIR --version VERSION --key FILE [--key-id online|backup] --out FILE\n"
    "          DIR (with tembry-gui.exe and tembry.exe) as a release archive with its signed\n"
    "          release.json\n"
    "  index   --archive FILE --version VERSION --sequence N --key FILE [--key-id online|backup]\n"
    "          [--channel developer] [--platform windows-x86_64] [--minimum-version VERSION]\n"
    "          [--notes FILE] [--name ARCHIVE-NAME] --out FILE\n"
    "          the signed update index of the archive; --notes is a JSON array of\n"
    "          {version, added, changed, fixed}\n"
    "  verify  [--index FILE] [--archive FILE] [--version VERSION] [--sequence N]\n"
    "          [--online HEX --backup HEX]\n"
    "          checks an index and/or an archive as the launcher does, against the given public\n"
    "          keys or those built into this program; an archive alone needs --version\n"
    "  publish --state DIR --index FILE --archive FILE\n"
    "          the archive and index into a stand-in service's state folder\n";

struct UsageError {
    std::string why;
};

// "--name value" pairs, each name allowed by the command and given once.
std::map<std::string, std::string> parse_options(const std::vector<std::string_view>& arguments,
                                                 const std::set<std::string_view>& allowed,
                                                 const std::set<std::string_view>& required) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view flag = arguments[i];
        if (!flag.starts_with("--") || !allowed.contains(flag.substr(2))) {
            throw UsageError{"unknown option " + quoted_text(flag)};
        }
        if (i + 1 >= arguments.size()) {
            throw UsageError{"option " + std::string(flag) + " needs a value"};
        }
        if (!options.emplace(flag.substr(2), arguments[i + 1]).second) {
            throw UsageError{"option " + std::string(flag) + " is given twice"};
        }
    }
    for (const auto name : required) {
        if (!options.contains(std::string(name))) {
            throw UsageError{"option --" + std::string(name) + " is required"};
        }
    }
    return options;
}

std::uint64_t parse_number(std::string_view name, const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError{"--" + std::string(name) + " takes an unsigned number, not " +
                         quoted_text(text)};
    }
    return value;
}

std::optional<std::string> optional_option(const std::map<std::string, std::string>& options,
                                           const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A path given as an option: arguments are UTF-8 text, made into a path only through utf8_path.
std::filesystem::path path_of(std::string_view name, const std::string& text) {
    auto path = utf8_path(text);
    if (!path) {
        throw UsageError{"--" + std::string(name) +
                         " is not UTF-8: " + quoted_text(utf8_lossy(text))};
    }
    return *path;
}

std::filesystem::path path_option(const std::map<std::string, std::string>& options,
                                  const std::string& name) {
    return path_of(name, options.at(name));
}

std::optional<std::filesystem::path> optional_path_option(
    const std::map<std::string, std::string>& options, const std::string& name) {
    auto text = optional_option(options, name);
    if (!text) {
        return std::nullopt;
    }
    return path_of(name, *text);
}

std::string key_id_option(const std::map<std::string, std::string>& options) {
    const std::string id = optional_option(options, "key-id").value_or("online");
    if (id != "online" && id != "backup") {
        throw UsageError{"--key-id is online or backup, not " + quoted_text(id)};
    }
    return id;
}

int failed(const Error& error) {
    std::fprintf(stderr, "tembry-release: %s\n", error.to_string().c_str());
    return 1;
}

int run(std::string_view command, const std::vector<std::string_view>& arguments) {
    if (command == "keygen") {
        const auto options = parse_options(arguments, {"out"}, {"out"});
        auto public_key = rt::keygen(path_option(options, "out"));
        if (!public_key) {
            return failed(public_key.error());
        }
        std::printf("%s\n", public_key->c_str());
        std::fprintf(stderr,
                     "tembry-release: the private key is in %s; the public key above goes into "
                     "TEMBRY_RELEASE_KEY_ONLINE or TEMBRY_RELEASE_KEY_BACKUP\n",
                     path_text(path_option(options, "out")).c_str());
        return 0;
    }
    if (command == "pack") {
        const auto options = parse_options(arguments, {"folder", "version", "key", "key-id", "out"},
                                           {"folder", "version", "key", "out"});
        auto packed = rt::pack({.folder = path_option(options, "folder"),
                                .version = options.at("version"),
                                .key = path_option(options, "key"),
                                .key_id = key_id_option(options),
                                .out = path_option(options, "out")});
        if (!packed) {
            return failed(packed.error());
        }
        std::printf("packed release %s: %zu files, %llu bytes, sha256 %s\n",
                    options.at("version").c_str(), packed->files,
                    static_cast<unsigned long long>(packed->size), packed->sha256.c_str());
        return 0;
    }
    if (command == "index") {
        const auto options =
            parse_options(arguments,
                          {"archive", "version", "sequence", "key", "key-id", "channel", "platform",
                           "minimum-version", "notes", "name", "out"},
                          {"archive", "version", "sequence", "key", "out"});
        rt::IndexOptions index_options{
            .archive = path_option(options, "archive"),
            .version = options.at("version"),
            .sequence = parse_number("sequence", options.at("sequence")),
            .key = path_option(options, "key"),
            .key_id = key_id_option(options),
            .minimum_version = optional_option(options, "minimum-version"),
            .notes = optional_path_option(options, "notes"),
            .archive_name = optional_option(options, "name"),
            .out = path_option(options, "out"),
        };
        if (auto channel = optional_option(options, "channel")) {
            index_options.channel = *channel;
        }
        if (auto platform = optional_option(options, "platform")) {
            index_options.platform = *platform;
        }
        auto index = rt::make_index(index_options);
        if (!index) {
            return failed(index.error());
        }
        std::printf("index of release %s, sequence %llu, channel %s\n", index->version.c_str(),
                    static_cast<unsigned long long>(index->sequence), index->channel.c_str());
        return 0;
    }
    if (command == "verify") {
        const auto options = parse_options(
            arguments, {"index", "archive", "version", "sequence", "online", "backup"}, {});
        rt::VerifyOptions verify_options;
        verify_options.index = optional_path_option(options, "index");
        verify_options.archive = optional_path_option(options, "archive");
        verify_options.version = optional_option(options, "version");
        if (auto sequence = optional_option(options, "sequence")) {
            verify_options.last_seen_sequence = parse_number("sequence", *sequence);
        }
        if (!verify_options.index && !verify_options.archive) {
            throw UsageError{"verify needs --index, --archive or both"};
        }
        if (verify_options.archive && !verify_options.index && !verify_options.version) {
            throw UsageError{"verify needs --version for an archive without its index"};
        }
        const auto online = optional_option(options, "online");
        const auto backup = optional_option(options, "backup");
        if (online.has_value() != backup.has_value()) {
            throw UsageError{"--online and --backup go together"};
        }
        if (online) {
            auto keys = rt::parse_release_keys(*online, *backup);
            if (!keys) {
                throw UsageError{keys.error().to_string()};
            }
            verify_options.keys = *keys;
        }
        auto report = rt::verify(verify_options);
        if (!report) {
            return failed(report.error());
        }
        std::fputs(report->c_str(), stdout);
        return 0;
    }
    if (command == "publish") {
        const auto options =
            parse_options(arguments, {"state", "index", "archive"}, {"state", "index", "archive"});
        auto index = rt::publish({.state = path_option(options, "state"),
                                  .index = path_option(options, "index"),
                                  .archive = path_option(options, "archive")});
        if (!index) {
            return failed(index.error());
        }
        std::printf("published release %s, sequence %llu, on channel %s\n", index->version.c_str(),
                    static_cast<unsigned long long>(index->sequence), index->channel.c_str());
        return 0;
    }
    throw UsageError{"unknown command " + quoted_text(command)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
        std::fputs(usage.data(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    try {
        return run(argv[1], arguments);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tembry-release: %s\n%s", e.why.c_str(), usage.data());
        return 2;
    }
}
