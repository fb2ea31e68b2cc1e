// tembry-release: the publisher's tool. Exit codes: 0 done, 1 failed, 2 wrong usage.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/release-tool/release_tool.hpp"

namespace {

using namespace tembry;
namespace rt = tembry::release_tool;

// Thrown for a mistake in how the tool was called. The second try block in main catches it, prints
// `why` with the help and returns 2, while a failure of the work itself goes through failed() and
// returns 1. The helpers that throw it must therefore be called inside that block.
struct UsageError {
    std::string why;
};

// The whole text must be one decimal number: "42" gives 42, while "42x", " 42", "+42" and "-1" are
// refused, because from_chars skips no spaces and takes no sign for an unsigned type.
std::uint64_t parse_number(std::string_view name, const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both results are needed. "42x" parses without an error and only `end` shows the leftover
    // "x"; a number above 64 bits moves `end` past its last digit and only `error` shows the
    // overflow.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError{"--" + std::string(name) + " takes an unsigned number, not " +
                         quoted_text(text)};
    }
    return value;
}

// A path given as an option: arguments are UTF-8 text, made into a path only through utf8_path.
std::filesystem::path path_of(std::string_view name, const std::string& text) {
    // The text is shown through utf8_lossy on failure, since the bytes just refused cannot be
    // printed as they are.
    auto path = utf8_path(text);
    if (!path) {
        throw UsageError{"--" + std::string(name) +
                         " is not UTF-8: " + quoted_text(utf8_lossy(text))};
    }
    return *path;
}

std::optional<std::filesystem::path> optional_path(std::string_view name,
                                                   const std::optional<std::string>& text) {
    // An option left out stays nullopt. One given with an empty text is not the same thing: it
    // goes on to path_of.
    if (!text) {
        return std::nullopt;
    }
    return path_of(name, *text);
}

// The two public keys given as --online and --backup, if any.
std::optional<tembry::ReleaseKeys> keys_of(const std::optional<std::string>& online,
                                           const std::optional<std::string>& backup) {
    // One key without the other is refused first, so from here on testing `online` alone tells
    // whether both are there.
    if (online.has_value() != backup.has_value()) {
        throw UsageError{"--online and --backup go together"};
    }
    if (!online) {
        return std::nullopt;
    }
    auto keys = rt::parse_release_keys(*online, *backup);
    if (!keys) {
        // A key that does not parse is a mistake in the command line, so the error becomes a usage
        // error with exit code 2 instead of 1.
        throw UsageError{keys.error().to_string()};
    }
    return *keys;
}

// SOURCE_DATE_EPOCH, the convention of reproducible builds, when set.
std::optional<std::int64_t> source_date_epoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    // A variable set to nothing counts as not set, so pack falls back to the time held in the
    // release version.
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string_view value(text);
    std::int64_t seconds = 0;
    // The type is signed, so a moment before 1970 such as "-1" is accepted. Trailing characters, a
    // space included, are refused as in parse_number.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || end != value.data() + value.size()) {
        throw UsageError{"SOURCE_DATE_EPOCH is not a number of seconds: " + quoted_text(value)};
    }
    return seconds;
}

// The passphrase named by --passphrase-file, if any.
Result<std::optional<SecretString>> passphrase_of(const std::optional<std::string>& file,
                                                  bool new_key = false) {
    // There are three outcomes: an error when the file cannot give a passphrase, a success holding
    // an empty optional when the option was not given, and a success holding the passphrase.
    // Callers must test the Result before they look into the optional.
    if (!file) {
        return std::optional<SecretString>();
    }
    // A path that is not UTF-8 leaves here as a UsageError, not as a failed Result. A "-" is
    // passed on as the path "-"; its meaning is left to the reader called next.
    const auto path = path_of("passphrase-file", *file);
    // Only keygen asks for the new-key reader; the signing commands read the passphrase of a key
    // that exists already.
    auto passphrase = new_key ? rt::read_new_passphrase(path) : rt::read_passphrase(path);
    if (!passphrase) {
        return fail(std::move(passphrase.error()));
    }
    return std::optional<SecretString>(std::move(*passphrase));
}

// An argument as text: on POSIX its bytes as they are (bytes that are not UTF-8 are refused where
// they are used), on Windows the UTF-8 form of its UTF-16.
template <class Native>
std::string argument_text(const Native& native) {
    // The condition depends on the template parameter, so only the branch that fits the platform's
    // string type is compiled. Written as a plain function, both branches would have to compile
    // for that one type.
    if constexpr (std::is_same_v<Native, std::string>) {
        return native;
    } else {
        return path_text(std::filesystem::path(native));
    }
}

int failed(const Error& error) {
    // Errors go to stderr, so a script that captures stdout gets results only.
    std::fprintf(stderr, "tembry-release: %s\n", error.to_string().c_str());
    return 1;
}

// Every option's text as given; paths and numbers are read from it after parsing, so that their
// mistakes are usage errors with this program's own wording.
struct Arguments {
    // One set of fields serves every subcommand, which works because exactly one runs per call.
    // Some fields are shared under different options: `out` holds publish's --index, while `index`
    // holds verify's. An empty string in key, channel, platform or name counts as not given, and
    // key_id keeps "online" unless --key-id changes it.
    std::string out, folder, version, key, key_id = "online", archive, channel, platform, name,
                                           state, service, token_file;
    // These are optional so that an option left out can be told from one given with an empty text.
    std::optional<std::string> sequence, minimum_version, notes, after, index, verify_archive,
        verify_version, online, backup, settings, signing_ca, timestamp_ca, passphrase_file,
        signature, public_key;
    std::vector<std::string> launcher_keys;
    bool after_live = false;
    bool force = false;
    bool require_signed = false;
};

// The launcher generations of --launcher-keys, with --online and --backup as one more.
rt::LauncherGenerations generations_of(const Arguments& a) {
    // Collects the launchers that must accept the result; the pack, index, verify, publish and
    // check-live commands all pass this list on. It throws UsageError, so it belongs after parsing
    // and inside main's second try block.
    auto generations = rt::parse_launcher_generations(a.launcher_keys);
    if (!generations) {
        throw UsageError{generations.error().to_string()};
    }
    // Only verify and publish register --online and --backup. For the other commands both are
    // unset, keys_of gives nullopt and the list stays as --launcher-keys made it.
    if (auto keys = keys_of(a.online, a.backup)) {
        generations->push_back(*keys);
    }
    return *generations;
}

}  // namespace

// Runs in three steps: declare the options, parse the arguments into `a`, then run the one command
// whose parsed() is true. The options write into `a` by reference, so it has to outlive the parse,
// and nothing may be read from it before.
int main(int argc, char** argv) {
    CLI::App app{"tembry-release: makes, checks and publishes releases of the launcher"};
    // Exactly one command per run. The fields shared in Arguments depend on this.
    app.require_subcommand(1, 1);
    Arguments a;
    // What pack and verify check inside the release besides its manifest.
    const auto inspection = [&](CLI::App* command) {
        command->add_option("--settings", a.settings,
                            "tembry.exe must be a release built with these settings (NAME=value "
                            "lines, as the release build takes them)");
        command->add_flag("--require-signed", a.require_signed,
                          "every .exe and .dll must carry a valid Authenticode signature");
        command->add_option("--signing-ca", a.signing_ca,
                            "the roots the signatures must lead to (default osslsigncode's)");
        command->add_option("--timestamp-ca", a.timestamp_ca,
                            "the roots their time stamps must lead to (default osslsigncode's)");
    };
    // Turns the texts into paths, so it must be called after the parse and inside the second try
    // block, where a bad path can still be reported as a usage error. Commands that do not
    // register these options get empty ones.
    const auto inspect_options = [&] {
        return rt::InspectOptions{.settings = optional_path("settings", a.settings),
                                  .require_signed = a.require_signed,
                                  .signing_ca = optional_path("signing-ca", a.signing_ca),
                                  .timestamp_ca = optional_path("timestamp-ca", a.timestamp_ca)};
    };
    const auto launcher_keys = [&](CLI::App* command) {
        command->add_option("--launcher-keys", a.launcher_keys,
                            "ONLINE,BACKUP public keys (64 hex digits each) of a launcher "
                            "generation still in the field, or a file of such lines; repeatable: "
                            "every generation must take what is made or checked");
    };
    const auto key_id = [&](CLI::App* command) {
        // Any other id is refused during the parse. Without the option the default set in
        // Arguments stands.
        command->add_option("--key-id", a.key_id, "the key's id in the envelope")
            ->check(CLI::IsMember({"online", "backup"}));
    };

    // How a command gets its signature: the key file, or (attach) a signature made elsewhere, or
    // (message) none: it writes what is to be signed.
    enum class Signing { key, attach, message };
    // What is registered here decides what the later code finds. For `message` neither a key nor a
    // signature can be given, so a.key stays empty and a.signature unset; for `attach` only the
    // signature is set.
    const auto signing_options = [&](CLI::App* command, Signing signing) {
        key_id(command);
        if (signing == Signing::key) {
            command->add_option("--key", a.key, "the private key (PEM)")->required();
            command->add_option("--passphrase-file", a.passphrase_file,
                                "the encrypted key's passphrase, its first line (- for the "
                                "standard input)");
        } else if (signing == Signing::attach) {
            command->add_option("--signature", a.signature, "64 bytes, or 128 hex digits")
                ->required();
            // Required together with --signature, so sign_with finds either both of them or
            // neither.
            command->add_option("--public-key", a.public_key, "the key that made it, 64 hex digits")
                ->required();
        }
        command->add_flag("--force", a.force, "replace an existing --out");
        launcher_keys(command);
    };
    // Shared by pack, message pack and attach pack, so that the same folder and version can be
    // given to each. A signature made elsewhere fits only if attach is run over the same content
    // that message was run over.
    const auto pack_options = [&](CLI::App* command, Signing signing) {
        command->add_option("--folder", a.folder, "the release's files")->required();
        command->add_option("--version", a.version, "%Y.%m.%d.%H%M%S")->required();
        signing_options(command, signing);
        command
            ->add_option("--out", a.out,
                         signing == Signing::message ? "the message to sign" : "the archive")
            ->required();
        inspection(command);
    };
    const auto index_options = [&](CLI::App* command, Signing signing) {
        command->add_option("--archive", a.archive, "the release archive")->required();
        command->add_option("--version", a.version, "the archive's release version")->required();
        // Not marked as required, because --after or --after-live can take its place. That at
        // least one of the three is there is checked after the parse.
        command->add_option("--sequence", a.sequence, "higher than any published before");
        command->add_option("--after", a.after, "the index published now");
        command->add_flag("--after-live", a.after_live,
                          "take the index live on --service (with --token-file) as --after");
        command->add_option("--service", a.service, "the service's base URL, https://...");
        command->add_option("--token-file", a.token_file, "a file holding an access token");
        signing_options(command, signing);
        // These three defaults are not set here. An empty text is skipped later, and the value
        // already in IndexOptions stays.
        command->add_option("--channel", a.channel, "default developer");
        command->add_option("--platform", a.platform, "default windows-x86_64");
        command->add_option("--minimum-version", a.minimum_version, "default the version");
        command->add_option("--notes", a.notes, "release notes");
        command->add_option("--name", a.name, "the archive's name; default its file name");
        command
            ->add_option("--out", a.out,
                         signing == Signing::message ? "the message to sign" : "the signed index")
            ->required();
    };

    // The pointers returned by add_subcommand belong to `app`. They are kept because the code
    // after the parse asks each of them whether it was the one called.
    auto* keygen = app.add_subcommand(
        "keygen",
        "a new Ed25519 key pair: the private key (PEM) into FILE, which must not exist, "
        "encrypted with the passphrase when one is given; the public key printed as the 64 hex "
        "digits that TEMBRY_RELEASE_KEY_ONLINE or TEMBRY_RELEASE_KEY_BACKUP take");
    keygen->add_option("--out", a.out, "the private key file")->required();
    keygen->add_option("--passphrase-file", a.passphrase_file,
                       "encrypt the key with this passphrase, the file's first line (- for the "
                       "standard input)");

    auto* pack = app.add_subcommand(
        "pack",
        "DIR (with tembry-gui.exe and tembry.exe) as a release archive with its signed "
        "release.json; the same files, version and key always give the same bytes");
    pack_options(pack, Signing::key);

    auto* index = app.add_subcommand(
        "index",
        "the signed update index of the archive; --notes is a JSON array of {version, "
        "added, changed, fixed}; --after the published index proposes its sequence and "
        "refuses to go back");
    index_options(index, Signing::key);

    // The road of a key that never comes to this machine: message writes the bytes to sign, the
    // signer (a hardware token, an air-gapped machine) signs them with Ed25519, attach makes the
    // document with that signature after checking it against the public key.
    auto* message = app.add_subcommand(
        "message", "the bytes that pack's or index's signature covers, for a signer elsewhere");
    // "message" alone is a parse error. With "message pack" the outer and the inner command both
    // count as parsed, so the code below tests the inner pointers. The inner "pack" is a separate
    // object from the top-level one, and that one stays unparsed.
    message->require_subcommand(1, 1);
    auto* message_pack =
        message->add_subcommand("pack", "what the release manifest's signature covers");
    pack_options(message_pack, Signing::message);
    auto* message_index = message->add_subcommand("index", "what the index's signature covers");
    index_options(message_index, Signing::message);
    auto* attach = app.add_subcommand(
        "attach", "pack or index with a signature made elsewhere over message's bytes");
    attach->require_subcommand(1, 1);
    auto* attach_pack = attach->add_subcommand("pack", "the release archive");
    pack_options(attach_pack, Signing::attach);
    auto* attach_index = attach->add_subcommand("index", "the signed update index");
    index_options(attach_index, Signing::attach);

    auto* verify = app.add_subcommand(
        "verify",
        "checks an index and/or an archive as the launcher does, against the given "
        "public keys or those built into this program; an archive alone needs --version");
    // No option is marked as required, since the valid combinations depend on each other: an index
    // alone, an archive with its version, or both. They are checked after the parse.
    verify->add_option("--index", a.index, "the signed update index");
    verify->add_option("--archive", a.verify_archive, "the release archive");
    verify->add_option("--version", a.verify_version, "the archive's version, without --index");
    verify->add_option("--sequence", a.sequence, "the last sequence a launcher has seen");
    verify->add_option("--online", a.online, "the online public key, 64 hex digits");
    verify->add_option("--backup", a.backup, "the backup public key, 64 hex digits");
    launcher_keys(verify);
    inspection(verify);

    auto* publish = app.add_subcommand(
        "publish",
        "the archive and index into a stand-in service's state folder, both verified "
        "against the given keys or those built in, never replacing a newer index");
    publish->add_option("--state", a.state, "the service's state folder")->required();
    // Stored in a.out, not a.index: publish has no --out of its own, and the code that runs it
    // reads the index path back from there.
    publish->add_option("--index", a.out, "the signed update index")->required();
    publish->add_option("--archive", a.archive, "the release archive")->required();
    publish->add_option("--online", a.online, "the online public key, 64 hex digits");
    publish->add_option("--backup", a.backup, "the backup public key, 64 hex digits");
    launcher_keys(publish);

    auto* check_live = app.add_subcommand(
        "check-live",
        "fetches the channel's index and its archive from a service as a launcher "
        "does, proves both and prints what is live");
    check_live->add_option("--service", a.service, "the service's base URL, https://...")
        ->required();
    check_live->add_option("--token-file", a.token_file, "a file holding an access token")
        ->required();
    check_live->add_option("--sequence", a.sequence, "the last sequence a launcher has seen");
    launcher_keys(check_live);

    // The arguments as UTF-8: Windows gives them to main in its ANSI code page, which loses
    // characters, so they are taken from the wide command line there.
    std::vector<std::string> texts{"tembry-release"};
    // The list already starts with the program's name, because CLI11 takes the first entry as that
    // and parses from the second on.
    for (const auto& native : platform::program_arguments(argc, argv)) {
        texts.push_back(argument_text(native));
    }
    // The pointers are taken only once `texts` is complete. Growing the vector can move its
    // strings, and a short string keeps its characters inside the object, so a pointer taken
    // earlier could be left dangling.
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tembry-release: %s\n%s", e.what(), app.help().c_str());
        return 2;
    }

    // Usage errors that only show after the parse, such as a bad path, number or key, are thrown
    // from here on. In every branch they come before the rt call that does the command's work, so
    // a wrong option is reported before any output is written.
    try {
        if (keygen->parsed()) {
            const auto out = path_of("out", a.out);
            const auto passphrase = passphrase_of(a.passphrase_file, true);
            if (!passphrase) {
                return failed(passphrase.error());
            }
            // The first star opens the Result and the second the optional, which leaves a pointer
            // to the passphrase itself. A null pointer tells keygen that none was given.
            auto public_key = rt::keygen(out, passphrase->has_value() ? &**passphrase : nullptr);
            if (!public_key) {
                return failed(public_key.error());
            }
            // Only the key's hex digits go to stdout, so they can be captured as they are. The
            // explanation goes to stderr.
            std::printf("%s\n", public_key->c_str());
            std::fprintf(stderr,
                         "tembry-release: the private key is in %s; the public key above goes "
                         "into TEMBRY_RELEASE_KEY_ONLINE or TEMBRY_RELEASE_KEY_BACKUP\n",
                         path_text(out).c_str());
            return 0;
        }
        // How the pack and index commands sign, from the options given.
        const auto sign_with = [&](auto& options) -> Status {
            auto passphrase = passphrase_of(a.passphrase_file);
            if (!passphrase) {
                return fail(std::move(passphrase.error()));
            }
            options.passphrase = std::move(*passphrase);
            if (a.signature) {
                // The signature is read together with the public key said to have made it. A bad
                // path still throws UsageError, while a signature that cannot be read comes back
                // as a Status and gives exit code 1.
                auto given = rt::read_external_signature(path_of("signature", *a.signature),
                                                         a.public_key.value_or(""));
                if (!given) {
                    return fail(std::move(given.error()));
                }
                options.signature = *given;
            }
            return {};
        };
        if (pack->parsed() || message_pack->parsed() || attach_pack->parsed()) {
            // The fields are filled from top to bottom, so with several mistakes the first one in
            // this order is reported. The key path is left empty when no --key was given, as in
            // the message and attach forms.
            rt::PackOptions options{
                .folder = path_of("folder", a.folder),
                .version = a.version,
                .key = a.key.empty() ? std::filesystem::path() : path_of("key", a.key),
                .key_id = a.key_id,
                .out = path_of("out", a.out),
                .force = a.force,
                .source_date_epoch = source_date_epoch(),
                .inspect = inspect_options(),
                .launchers = generations_of(a)};
            // Has to run before the options are used below, since it adds the passphrase or the
            // outside signature to them.
            if (auto signing = sign_with(options); !signing) {
                return failed(signing.error());
            }
            // Only the message form branches off. pack and attach pack both go on to rt::pack and
            // differ just in whether options.signature is set.
            if (message_pack->parsed()) {
                auto made = rt::release_message(options);
                if (!made) {
                    return failed(made.error());
                }
                std::printf("message of release %s: %llu bytes, sha256 %s, in %s\n",
                            a.version.c_str(), static_cast<unsigned long long>(made->size),
                            made->sha256.c_str(), a.out.c_str());
                return 0;
            }
            auto packed = rt::pack(options);
            if (!packed) {
                return failed(packed.error());
            }
            // The size is cast because the width of a 64-bit type differs between platforms, while
            // %llu needs unsigned long long exactly.
            std::printf("packed release %s: %zu files, %llu bytes, sha256 %s\n", a.version.c_str(),
                        packed->files, static_cast<unsigned long long>(packed->size),
                        packed->sha256.c_str());
            return 0;
        }
        if (index->parsed() || message_index->parsed() || attach_index->parsed()) {
            // The sequence must come from somewhere: given outright, or taken from the index
            // published now, as a file or from the live service. These options may also be
            // combined.
            if (!a.sequence && !a.after && !a.after_live) {
                throw UsageError{"index needs --sequence, --after, --after-live or more"};
            }
            // Checked here because the parser sees the three as independent options. Without a
            // service and a token there is nothing to fetch the live index from.
            if (a.after_live && (a.service.empty() || a.token_file.empty())) {
                throw UsageError{"--after-live needs --service and --token-file"};
            }
            rt::IndexOptions options{
                .archive = path_of("archive", a.archive),
                .version = a.version,
                .key = a.key.empty() ? std::filesystem::path() : path_of("key", a.key),
                .key_id = a.key_id,
                .minimum_version = a.minimum_version,
                .notes = optional_path("notes", a.notes),
                .after = optional_path("after", a.after),
                .out = path_of("out", a.out),
                .force = a.force,
                .launchers = generations_of(a),
            };
            if (a.after_live) {
                // The option names a file and not the token, which keeps the token itself off the
                // command line. Failing to read it is a failure of the run, so it returns 1.
                auto token = rt::read_token_file(path_of("token-file", a.token_file));
                if (!token) {
                    return failed(token.error());
                }
                options.after_live =
                    rt::LiveService{.service = a.service, .access_token = std::move(*token)};
            }
            if (auto signing = sign_with(options); !signing) {
                return failed(signing.error());
            }
            // Set only when given, so that make_index can tell a chosen sequence from one it has
            // to propose.
            if (a.sequence) {
                options.sequence = parse_number("sequence", *a.sequence);
            }
            // Here and in the two tests below, an empty text leaves the field as IndexOptions made
            // it. Giving --channel "" is thus the same as leaving it out.
            if (!a.name.empty()) {
                options.archive_name = a.name;
            }
            if (!a.channel.empty()) {
                options.channel = a.channel;
            }
            if (!a.platform.empty()) {
                options.platform = a.platform;
            }
            // Both calls give the same result type, so the error handling and the printing below
            // serve both forms.
            auto made =
                message_index->parsed() ? rt::index_message(options) : rt::make_index(options);
            if (!made) {
                return failed(made.error());
            }
            // Printed from the result and not from the arguments, because the sequence and the
            // channel may not have been given on the command line.
            std::printf("%s of release %s, sequence %llu, channel %s\n",
                        message_index->parsed() ? "message of the index" : "index",
                        made->version.c_str(), static_cast<unsigned long long>(made->sequence),
                        made->channel.c_str());
            return 0;
        }
        if (verify->parsed()) {
            rt::VerifyOptions options;
            options.index = optional_path("index", a.index);
            options.archive = optional_path("archive", a.verify_archive);
            options.version = a.verify_version;
            options.inspect = inspect_options();
            if (a.sequence) {
                options.last_seen_sequence = parse_number("sequence", *a.sequence);
            }
            // This test comes before the next one, so that a call with neither file gets the
            // message that fits it.
            if (!options.index && !options.archive) {
                throw UsageError{"verify needs --index, --archive or both"};
            }
            // The version can come from the index. An archive alone has nothing to be held
            // against, so it must be named.
            if (options.archive && !options.index && !options.version) {
                throw UsageError{"verify needs --version for an archive without its index"};
            }
            options.launchers = generations_of(a);
            auto report = rt::verify(options);
            if (!report) {
                return failed(report.error());
            }
            // Written with fputs, since the report is finished text and a percent sign in it must
            // not be read as a format.
            std::fputs(report->c_str(), stdout);
            return 0;
        }
        if (publish->parsed()) {
            // The index path comes from a.out, where publish's --index was stored.
            rt::PublishOptions options{.state = path_of("state", a.state),
                                       .index = path_of("index", a.out),
                                       .archive = path_of("archive", a.archive)};
            options.launchers = generations_of(a);
            auto published = rt::publish(options);
            if (!published) {
                return failed(published.error());
            }
            const auto& made = published->index;
            // Publishing what is already there is a success as well: the first word of the line
            // differs, but the exit code is 0 in both cases.
            std::printf("%s release %s, sequence %llu, on channel %s\n",
                        published->already ? "already published" : "published",
                        made.version.c_str(), static_cast<unsigned long long>(made.sequence),
                        made.channel.c_str());
            return 0;
        }
        if (check_live->parsed()) {
            auto token = rt::read_token_file(path_of("token-file", a.token_file));
            if (!token) {
                return failed(token.error());
            }
            // The token is moved into the options, so `token` must not be used after this.
            rt::CheckLiveOptions options{.service = a.service,
                                         .access_token = std::move(*token),
                                         .launchers = generations_of(a)};
            if (a.sequence) {
                options.last_seen_sequence = parse_number("sequence", *a.sequence);
            }
            auto report = rt::check_live(options);
            if (!report) {
                return failed(report.error());
            }
            std::fputs(report->c_str(), stdout);
            return 0;
        }
    } catch (const UsageError& e) {
        // The reason comes first and the help after it, in the same form as the parser's own
        // errors above.
        std::fprintf(stderr, "tembry-release: %s\n%s", e.why.c_str(), app.help().c_str());
        return 2;
    }
    // Every command above returns by itself, so this is reached only if none of them was marked as
    // parsed, which the limit of exactly one subcommand already prevents.
    return 2;
}
