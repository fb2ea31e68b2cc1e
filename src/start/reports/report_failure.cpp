/*
 * Sends a failure text to Sentry if the user has agreed to it, and returns the text to show.
 * `report` checks the choice, reads the installed release, builds the envelope and sends it; the
 * first error ends that chain. A failed report does not hide the original failure, as its reason
 * is only appended to it. User names are scrubbed from the text that is sent, while the text that
 * is shown stays as it came.
 */
#include "tembry/start/reports/report_failure.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/settings.hpp"
#include "tembry/start/reports/crash_report_choice.hpp"

namespace tembry {
namespace {

// `report_failure` returns only after the attempt to send, so this limits how long the request can
// hold back the failure text.
constexpr auto send_time_limit = std::chrono::seconds(10);
constexpr unsigned send_redirects = 10;

// Compact JSON with keys in alphabetical order (nlohmann's default object keeps them sorted) and
// text written as UTF-8; text that is not UTF-8 cannot be encoded.
Result<std::string> encode(const nlohmann::json& value, const char* context) {
    // `dump` throws on text that is not UTF-8. Caught here, it becomes an ordinary error, and
    // stray bytes in a failure text cost the report, not the program.
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::message(e.what(), ErrorKind::invalid_data).context(context));
    }
}

Status send(std::string envelope, std::string_view release, const CrashReportTarget& target) {
    HttpRequest request;
    request.method = "POST";
    request.url = target.send_address();
    request.add_header("Content-Type", "application/x-sentry-envelope");
    request.add_header("X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=" + target.public_key +
                                            ", sentry_client=tembry/" + std::string(release));
    request.body = SecretString(envelope);
    request.max_redirects = send_redirects;
    request.time_limit = CallTimeLimit{send_time_limit};
    auto answer = send_http_request(request);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    // Only a success counts as sent: a redirect that could not be followed (one to another server,
    // which gets neither the report nor its key) did not take the report.
    if (answer->status() < 200 || answer->status() >= 300) {
        return fail(request.url + " answered " + std::to_string(answer->status()));
    }
    // Nor did a success that answered a GET the report was redirected into: it left the report
    // behind.
    if (answer->method() != request.method) {
        return fail(request.url + " redirected the report into a " + answer->method() +
                    ", which does not carry it");
    }
    return {};
}

// Success does not prove that a report went out: with the choice off it returns at once. The
// release is read only after that check, so an unreadable release is no error for a user who sends
// no reports.
Status report(const std::filesystem::path& install_folder, std::string_view failure,
              const CrashReportTarget& target) {
    auto choice = read_crash_report_choice(install_folder);
    if (!choice) {
        return fail(std::move(choice.error()));
    }
    if (!*choice) {
        return {};
    }
    auto release = read_current(install_folder);
    if (!release) {
        return fail(std::move(release.error()));
    }
    auto envelope = crash_report_envelope(failure, *release, target);
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    return with_context(send(std::move(*envelope), *release, target),
                        "send the crash report to Sentry");
}

}  // namespace

CrashReportTarget CrashReportTarget::from_settings() {
    return {std::string(settings::crash_report_host),
            std::string(settings::crash_report_project_id),
            std::string(settings::crash_report_public_key)};
}

std::string CrashReportTarget::send_address() const {
    return "https://" + host + "/api/" + project_id + "/envelope/";
}

std::string CrashReportTarget::dsn() const {
    return "https://" + public_key + "@" + host + "/" + project_id;
}

// Replaces the path segment after each marker and keeps the rest: `C:\Users\abc\x.log` becomes
// `C:\Users\<user>\x.log`. Matching is case-sensitive, which is why some markers appear in two
// spellings.
std::string scrub_user_names(std::string_view text) {
    static constexpr std::array<std::string_view, 5> markers = {"\\Users\\", "\\users\\", "/Users/",
                                                                "/home/", "\\home\\"};
    constexpr std::string_view user = "<user>";
    // A space does not end a segment, since a user name may contain one. Words after a bare home
    // folder therefore go too: `/home/abc not found` becomes `/home/<user>`.
    constexpr std::string_view segment_end = "\n\r\"'/\\";
    std::string out(text);
    for (const auto marker : markers) {
        std::size_t from = 0;
        for (;;) {
            const auto at = out.find(marker, from);
            if (at == std::string::npos) {
                break;
            }
            const auto begin = at + marker.size();
            auto end = out.find_first_of(segment_end, begin);
            // With no separator after the name, the segment runs to the end of the text.
            if (end == std::string::npos) {
                end = out.size();
            }
            out.replace(begin, end - begin, user);
            // Continues behind the inserted text but before the separator, which may begin the
            // next marker: in `/home/a/home/b` both names are replaced.
            from = begin + user.size();
        }
    }
    return out;
}

// Three lines: the envelope header, the item header and the event. Compact JSON escapes line
// breaks inside strings, so a failure text of several lines still fits on the one event line.
Result<std::string> crash_report_envelope(std::string_view failure, std::string_view release,
                                          const CrashReportTarget& target) {
    const nlohmann::json event = {
        {"environment", edition.folder_name},
        {"level", "error"},
        {"message", {{"formatted", scrub_user_names(failure)}}},
        {"platform", "native"},
        {"release", release},
    };
    auto event_text = encode(event, "encode the crash report");
    if (!event_text) {
        return event_text;
    }
    auto header = encode(nlohmann::json{{"dsn", target.dsn()}}, "encode the crash report envelope");
    if (!header) {
        return header;
    }
    // `length` counts the bytes of the event as encoded, so the event has to be encoded first and
    // must be appended unchanged.
    auto item = encode(nlohmann::json{{"length", event_text->size()}, {"type", "event"}},
                       "encode the crash report item");
    if (!item) {
        return item;
    }
    return *header + "\n" + *item + "\n" + *event_text;
}

std::string report_failure(const std::filesystem::path& install_folder, std::string_view failure) {
    return report_failure(install_folder, failure, CrashReportTarget::from_settings());
}

std::string report_failure(const std::filesystem::path& install_folder, std::string_view failure,
                           const CrashReportTarget& target) {
    auto sent = report(install_folder, failure, target);
    std::string shown(failure);
    if (!sent) {
        shown += "\n\nThis was not reported: " + sent.error().to_string();
    }
    return shown;
}

}  // namespace tembry
