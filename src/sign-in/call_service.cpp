/*
 * Builds JSON POST requests for the sign-in service and sorts the answers. A request starts in
 * sign_in_request, gets its body from set_json_body and goes through call_service, which yields a
 * success for a 2xx status, a problem for another status that comes with problem details, and an
 * error otherwise. unhandled_problem turns a problem into an Error for callers with no handling of
 * their own.
 */
#include "tembry/sign-in/call_service.hpp"

namespace tembry {
namespace {

constexpr std::string_view problem_media_type = "application/problem+json";

// The JSON string form of the text, appended in runs of bytes that need no escape. The text is
// UTF-8 (it came from a JSON answer, the credential store or the browser's checked query).
void append_json_string(SecretString& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out.append("\"");
    // Start of the bytes not yet copied. For a"b the loop stops at the quote, appends a and then
    // the escape, and moves run to b, which goes out after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the test below instead of looking like
        // negative control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '"' && c != '\\' && c >= 0x20) {
            continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
                out.append({escape, sizeof escape});
            }
        }
    }
    out.append(text.substr(run));
    out.append("\"");
}

}  // namespace

HttpRequest sign_in_request(std::string url, std::chrono::milliseconds call_limit) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    // The body can carry a sign-in code, so it must not follow a redirect to another address.
    request.max_redirects = 0;
    request.time_limit = CallTimeLimit{call_limit};
    return request;
}

// Members keep the order given, and an empty list gives {}. The text is built in a SecretString
// from the start because values can be secrets.
void set_json_body(HttpRequest& request,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    SecretString body("{");
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) {
            body.append(",");
        }
        first = false;
        append_json_string(body, name);
        body.append(":");
        append_json_string(body, value);
    }
    body.append("}");
    request.body = std::move(body);
    request.add_header("Content-Type", "application/json; charset=utf-8");
}

bool is_problem_content_type(std::optional<std::string_view> content_type) {
    // 24 is the length of problem_media_type, so a shorter value cannot match.
    if (!content_type || content_type->size() < 24) {
        return false;
    }
    for (const char c : *content_type) {
        if (c != '\t' && (c < 32 || c > 126)) {
            return false;
        }
    }
    // Only the start is compared, so a parameter after the media type, such as a charset, does not
    // matter.
    return content_type->starts_with(problem_media_type);
}

Result<ServiceAnswer> call_service(const HttpRequest& request) {
    const std::string& url = request.url;
    auto answer = send_http_request(request);
    if (!answer) {
        return fail(std::move(answer.error()).context("reach " + url));
    }
    const std::uint16_t status = answer->status();
    if (status >= 200 && status <= 299) {
        return ServiceAnswer{ServiceAnswer::Success{std::move(*answer)}};
    }
    // Tested before the body is parsed, so that an HTML error page, say from a proxy, is reported
    // by its status and not as broken JSON.
    if (!is_problem_content_type(answer->header("Content-Type"))) {
        return fail(url + " answered " + std::to_string(status) + " without a problem description");
    }
    auto details = read_json_answer(*answer, url, read_problem_details);
    if (!details) {
        return fail(std::move(details.error()));
    }
    return ServiceAnswer{ServiceAnswer::Problem{std::move(*details), status}};
}

// Status 403 with code denied and title Not allowed reads "answered 403 denied: Not allowed" after
// the URL.
Error unhandled_problem(std::string_view url, const ServiceAnswer::Problem& problem) {
    return Error::message(std::string(url) + " answered " + std::to_string(problem.status) + " " +
                          problem.details.code + ": " + problem.details.title);
}

}  // namespace tembry
