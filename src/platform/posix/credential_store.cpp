// The credential store on Linux: the Secret Service (gnome-keyring, KWallet...) through libsecret.
// Each entry is an item of the default collection whose attributes are the service and user names
// and whose label is the target name; the secret is kept as raw bytes, so whatever the caller
// stores comes back unchanged.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/thread.hpp"

namespace tembry::platform {
namespace {

const SecretSchema credential_schema = {
    "com.tembry.GenericCredential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, UnrefObject>;

struct FreeItems {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using OwnedItems = std::unique_ptr<GList, FreeItems>;

struct UnrefTable {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct UnrefValue {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The store's own message; never not_found, which stands for an absent entry alone.
Error store_error(GError* error) {
    Error out = Error::message(error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return out;
}

// The default collection, reachable and unlocked. A locked collection can hide its items from a
// lookup without any error (libsecret's password calls do), which would read as an empty store:
// refuse it up front instead.
Result<Owned<SecretCollection>> default_collection() {
    GError* error = nullptr;
    Owned<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) {
        return fail(store_error(error).context("connect to the Secret Service"));
    }
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) {
        return fail(
            store_error(error).context("open the default collection of the Secret Service"));
    }
    if (!collection) {
        return fail("the Secret Service has no default collection");
    }
    if (secret_collection_get_locked(collection.get())) {
        return fail("the default collection of the Secret Service is locked",
                    ErrorKind::access_denied);
    }
    return collection;
}

std::unique_ptr<GHashTable, UnrefTable> attributes_of(const CredentialName& name) {
    std::unique_ptr<GHashTable, UnrefTable> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(name.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"),
                        const_cast<char*>(name.user.c_str()));
    return attributes;
}

Result<OwnedItems> find_items(SecretCollection* collection, const CredentialName& name,
                              SecretSearchFlags flags) {
    GError* error = nullptr;
    auto attributes = attributes_of(name);
    OwnedItems items(secret_collection_search_sync(collection, &credential_schema, attributes.get(),
                                                   flags, nullptr, &error));
    if (error != nullptr) {
        return fail(store_error(error));
    }
    if (!items) {
        return fail("no credential " + name.target, ErrorKind::not_found);
    }
    return items;
}

}  // namespace

void prepare_credential_store() {
    // A process's first call connects to the session bus, sets up libsecret's types and opens an
    // encrypted session with the service: most of a read's time. libsecret keeps that connection
    // and session for the process's later calls, so it is made here while the caller does other
    // work. A failure is dropped: the next call tries again and reports it.
    static std::once_flag started;
    std::call_once(started, [] {
        // Without a thread to spare the first call simply pays for it.
        (void)start_detached_thread("secret-service", [] {
            GError* error = nullptr;
            Owned<SecretService> service(
                secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
            g_clear_error(&error);
        });
    });
}

Result<SecretString> read_credential(const CredentialName& name) {
    auto collection = default_collection();
    if (!collection) {
        return fail(std::move(collection.error()));
    }
    auto items = find_items(collection->get(), name, SECRET_SEARCH_NONE);
    if (!items) {
        return fail(std::move(items.error()));
    }
    auto* item = static_cast<SecretItem*>((*items)->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        return fail(store_error(error));
    }
    // libsecret keeps the value in memory that it wipes when the last reference goes.
    std::unique_ptr<SecretValue, UnrefValue> value(secret_item_get_secret(item));
    if (!value) {
        return fail("the Secret Service gave no secret for " + name.target);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretString(std::string_view(bytes, length));
}

Status write_credential(const CredentialName& name, std::string_view secret) {
    auto collection = default_collection();
    if (!collection) {
        return fail(std::move(collection.error()));
    }
    std::unique_ptr<SecretValue, UnrefValue> value(
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                         "application/octet-stream"));
    auto attributes = attributes_of(name);
    GError* error = nullptr;
    Owned<SecretItem> item(secret_item_create_sync(
        collection->get(), &credential_schema, attributes.get(), name.target.c_str(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!item) {
        return fail(store_error(error));
    }
    return {};
}

Status remove_credential(const CredentialName& name) {
    auto collection = default_collection();
    if (!collection) {
        return fail(std::move(collection.error()));
    }
    auto items = find_items(collection->get(), name, SECRET_SEARCH_ALL);
    if (!items) {
        return fail(std::move(items.error()));
    }
    for (GList* entry = items->get(); entry != nullptr; entry = entry->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(entry->data), nullptr, &error)) {
            return fail(store_error(error));
        }
    }
    return {};
}

}  // namespace tembry::platform
