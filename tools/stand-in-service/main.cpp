// tembry-service: the local stand-in for the Tembry service, Discord's authorization page and the
// crash-report ingest. See README.md beside this file.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tembry/stand-in-service/stand_in_service.hpp"

#ifdef TEMBRY_HAS_DEV_PROFILE
#include "tembry/dev_profile.hpp"
#endif

namespace {

constexpr std::string_view usage =
    "usage: tembry-service --state DIR [--port N] [--host 127.0.0.1] [--cert PEM] [--key PEM]\n"
    "                      [--log FILE] [--issuer ORIGIN] [--token-prefix TEXT]\n"
    "                      [--crash-report-key HEX]\n"
    "  --state DIR      the state folder (created when missing)\n"
    "  --port N         the port on 127.0.0.1; 0 lets the system pick one\n"
    "  --cert, --key    the server certificate and its key (PEM); default: the development\n"
    "                   profile's server certificate\n"
    "  --log FILE       append one line per request to FILE instead of the error output\n"
    "  --issuer ORIGIN  the \"iss\" of the browser's return; default: https://127.0.0.1:{port}\n"
    "  --token-prefix TEXT\n"
    "                   begin every access and refresh token with TEXT (letters, digits, - and "
    "_),\n"
    "                   so that tests can look for tokens where none may be\n"
    "  --crash-report-key HEX\n"
    "                   the public key crash reports must name (32 hex digits); default: the\n"
    "                   build's, so that a service of one build can serve a launcher of another\n";

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) {
    stop_requested = 1;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Request lines, each stamped with the UTC time, to a file or to the error output.
class RequestLog {
  public:
    explicit RequestLog(std::FILE* file) : file_(file) {}

    void write(std::string_view line) {
        using namespace std::chrono;
        const auto now = floor<seconds>(system_clock::now());
        const year_month_day date{floor<days>(now)};
        const hh_mm_ss time{now - floor<days>(now)};
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%04d-%02u-%02uT%02d:%02d:%02dZ %.*s\n", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                     int(time.minutes().count()), int(time.seconds().count()),
                     static_cast<int>(line.size()), line.data());
        std::fflush(file_);
    }

  private:
    std::mutex mutex_;
    std::FILE* file_;
};

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + unsigned(c - '0');
    }
    port = static_cast<std::uint16_t>(value);
    return value <= 65535;
}

int usage_error(std::string_view why) {
    std::fprintf(stderr, "tembry-service: %.*s\n%.*s", static_cast<int>(why.size()), why.data(),
                 static_cast<int>(usage.size()), usage.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tembry::stand_in::ServiceOptions options;
    std::optional<std::string> log_file;
    bool port_given = false;
#ifdef TEMBRY_HAS_DEV_PROFILE
    options.certificate = tembry::dev_profile::server_pem;
    options.private_key = tembry::dev_profile::server_key;
    options.port = static_cast<std::uint16_t>(tembry::dev_profile::service_port);
    port_given = true;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(usage.data(), stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            return usage_error(std::string(flag) + " needs a value");
        }
        const std::string value = argv[++i];
        if (flag == "--state") {
            options.state_folder = value;
        } else if (flag == "--port") {
            if (!parse_port(value, options.port)) {
                return usage_error("--port takes a number from 0 to 65535, not " + value);
            }
            port_given = true;
        } else if (flag == "--token-prefix") {
            if (value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-_") != std::string::npos) {
                return usage_error("--token-prefix takes letters, digits, - and _ only");
            }
            options.token_prefix = value;
        } else if (flag == "--host") {
            options.host = value;
        } else if (flag == "--cert") {
            options.certificate = value;
        } else if (flag == "--key") {
            options.private_key = value;
        } else if (flag == "--log") {
            log_file = value;
        } else if (flag == "--issuer") {
            options.issuer = value;
        } else if (flag == "--crash-report-key") {
            if (value.size() != 32 ||
                value.find_first_not_of("0123456789abcdef") != std::string::npos) {
                return usage_error("--crash-report-key takes 32 lower-case hex digits");
            }
            options.crash_report_public_key = value;
        } else {
            return usage_error("unknown argument " + std::string(flag));
        }
    }
    if (options.state_folder.empty()) {
        return usage_error("--state is required");
    }
    if (!port_given || options.certificate.empty() || options.private_key.empty()) {
        return usage_error("--port, --cert and --key are required in this build");
    }

    std::unique_ptr<std::FILE, FileCloser> log_handle;
    if (log_file) {
        log_handle.reset(std::fopen(log_file->c_str(), "a"));
        if (!log_handle) {
            std::fprintf(stderr, "tembry-service: cannot open the log %s\n", log_file->c_str());
            return 1;
        }
    }
    RequestLog log(log_handle ? log_handle.get() : stderr);
    options.log = [&log](std::string_view line) { log.write(line); };

    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);

    auto service = tembry::stand_in::StandInService::start(std::move(options));
    if (!service) {
        std::fprintf(stderr, "tembry-service: %s\n", service.error().to_string().c_str());
        return 1;
    }
    std::printf("listening on %s\n", (*service)->origin().c_str());
    std::fflush(stdout);
    while (stop_requested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    (*service)->stop();
    log.write("stopped");
    return 0;
}
