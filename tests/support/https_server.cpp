#include "tembry/test/https_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tembry/dev_profile.hpp"

namespace tembry::test {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Folds only A to Z, whatever the locale; names of different lengths are unequal.
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Makes a C free function into a deleter type without state. unique_ptr skips it for a null
// pointer.
template <class T, void (*Free)(T*)>
struct Freed {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freed<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freed<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("untrusted test certificate: ") + what);
    }
}

void write_pem(const std::filesystem::path& path, const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    check(bio != nullptr, "open the PEM file");
    const int written = write(bio);
    // Freed before the check, so a throw leaks nothing and the file is closed either way.
    BIO_free(bio);
    check(written == 1, "write the PEM file");
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins when a name was recorded more than once.
        if (equal_ignoring_ascii_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

TlsIdentity development_server_identity() {
    return {dev_profile::server_pem, dev_profile::server_key};
}

// Subject and issuer are the same name and the certificate's own key signs it, so no CA vouches
// for it. The folder must exist already.
TlsIdentity write_untrusted_identity(const std::filesystem::path& folder) {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "generate the key");
    CertPtr cert(X509_new());
    check(cert != nullptr, "create the certificate");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day from now, so a kept copy soon expires.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    // A client that connects to an address looks for it among the IP entries, not the DNS ones.
    ExtPtr alt_name(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
    check(alt_name != nullptr && X509_add_ext(cert.get(), alt_name.get(), -1) == 1,
          "name 127.0.0.1");
    // Comes last because the signature covers the fields set above. It returns the signature's
    // size, hence the test for more than zero.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    TlsIdentity identity{folder / "untrusted.pem", folder / "untrusted.key"};
    write_pem(identity.certificate, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    write_pem(identity.private_key, [&](BIO* bio) {
        // A null cipher leaves the key unencrypted, so loading it takes no passphrase.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
}

TlsIdentity write_development_identity(const std::filesystem::path& folder,
                                       const std::string& host_name) {
    const auto read_pem = [](std::string_view path, const auto& read) {
        BIO* bio = BIO_new_file(std::string(path).c_str(), "r");
        check(bio != nullptr, "open the CA's PEM file");
        // An owning raw pointer of whatever type the reader returns; the callers below put it in a
        // CertPtr or KeyPtr at once.
        auto* read_back = read(bio);
        BIO_free(bio);
        check(read_back != nullptr, "read the CA's PEM file");
        return read_back;
    };
    const CertPtr ca(read_pem(dev_profile::ca_pem, [](BIO* bio) {
        return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    }));
    const KeyPtr ca_key(read_pem(dev_profile::ca_key, [](BIO* bio) {
        return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    }));

    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "generate the key");
    CertPtr cert(X509_new());
    check(cert != nullptr, "create the certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(host_name.c_str()), -1, -1,
                               0);
    // A client finds the signer by this name, so it must equal the CA's subject.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca.get(), cert.get(), nullptr, nullptr, 0);
    const std::string alt_names = "DNS:" + host_name;
    ExtPtr alt_name(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str()));
    check(alt_name != nullptr && X509_add_ext(cert.get(), alt_name.get(), -1) == 1,
          "name the host");
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign");

    TlsIdentity identity{folder / "named.pem", folder / "named.key"};
    write_pem(identity.certificate, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    write_pem(identity.private_key, [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
}

struct HttpsTestServer::State {
    explicit State(const TlsIdentity& identity)
        : server(identity.certificate.c_str(), identity.private_key.c_str()) {}

    httplib::SSLServer server;
    std::thread thread;
    // Set before the listening thread starts and constant from then on, so it is read without the
    // lock.
    int port = 0;

    // Guards stopping, handlers and requests.
    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    // Keyed by method and path without the query: a request for /a?b=1 finds the handler of /a.
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<RecordedRequest> requests;

    // Sleeps for the pause, or less when the server is going.
    void pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a pause that begins after the stop returns
        // at once.
        stopping_changed.wait_for(lock, duration, [&] { return stopping; });
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.target, request.path, {}, request.body};
        for (const auto& [key, value] : request.headers) {
            // The server library adds these for its own bookkeeping; they never crossed the wire.
            if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" &&
                key != "LOCAL_PORT") {
                recorded.headers.emplace_back(key, value);
            }
        }
        Handler handler;
        {
            // The handler is copied here and called after the lock is released, so it may itself
            // use this server's methods. The request is recorded first and so shows in requests()
            // even if it is never answered.
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            if (auto it = handlers.find({request.method, request.path}); it != handlers.end()) {
                handler = it->second;
            }
        }
        const ScriptedAnswer answer =
            handler ? handler(recorded) : ScriptedAnswer{404, {}, "no handler\n"};

        if (answer.never_answer) {
            std::unique_lock lock(mutex);
            stopping_changed.wait(lock, [&] { return stopping; });
            return;
        }
        response.status = answer.status;
        if (answer.body_delay.count() > 0 || answer.shared_body || answer.piece_size > 0 ||
            answer.stall_after) {
            // The provider runs after serve has returned, so it holds the body through a shared
            // pointer and the answer by value.
            auto body = answer.shared_body ? answer.shared_body
                                           : std::make_shared<const std::string>(answer.body);
            response.set_content_provider(
                body->size(), "",
                [this, body, answer](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
                    // Called again with a higher offset until the body is sent. For 10 bytes, a
                    // piece_size of 4 and a stall_after of 6, it sends 4 bytes, then 2, then waits
                    // for the stop at offset 6.
                    if (offset == 0) {
                        pause(answer.body_delay);
                    } else if (answer.piece_size > 0) {
                        pause(answer.piece_delay);
                    }
                    if (answer.piece_size > 0) {
                        length = std::min(length, answer.piece_size);
                    }
                    if (answer.stall_after) {
                        if (offset >= *answer.stall_after) {
                            std::unique_lock lock(mutex);
                            stopping_changed.wait(lock, [&] { return stopping; });
                            return false;
                        }
                        length = std::min(length, *answer.stall_after - offset);
                    }
                    return sink.write(body->data() + offset, length);
                });
            // Must precede the loop below, which adds to what is there: an answer's own
            // Content-Type would otherwise be a second one.
            response.headers.erase("Content-Type");
        } else {
            response.body = answer.body;
        }
        for (const auto& [key, value] : answer.headers) {
            response.headers.emplace(key, value);
        }
    }
};

HttpsTestServer::HttpsTestServer() : HttpsTestServer(development_server_identity()) {}

HttpsTestServer::HttpsTestServer(const TlsIdentity& identity)
    : state_(std::make_unique<State>(identity)) {
    auto& server = state_->server;
    if (!server.is_valid()) {
        throw std::runtime_error("test HTTPS server: cannot use " + identity.certificate.string());
    }
    // One request per connection keeps every request's connection its own, as the client's are.
    server.set_keep_alive_max_count(1);
    const auto serve = [state = state_.get()](const httplib::Request& request,
                                              httplib::Response& response) {
        state->serve(request, response);
    };
    // The library picks by method here and leaves the path to the lookup in serve, so handlers can
    // be added while the server runs.
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Patch(".*", serve);
    server.Delete(".*", serve);
    server.Options(".*", serve);
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) {
        throw std::runtime_error("test HTTPS server: cannot listen on 127.0.0.1");
    }
    state_->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsTestServer::~HttpsTestServer() {
    {
        // Changed under the lock, or a waiter could test the flag, miss the notification and sleep
        // on, and join would then hang.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->server.stop();
    state_->thread.join();
}

std::uint16_t HttpsTestServer::port() const {
    return static_cast<std::uint16_t>(state_->port);
}

// The path is appended as is, so it needs its leading slash.
std::string HttpsTestServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void HttpsTestServer::answer(std::string method, std::string path, ScriptedAnswer answer) {
    handle(std::move(method), std::move(path),
           [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

// A later call for the same method and path replaces the earlier handler.
void HttpsTestServer::handle(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tembry::test
