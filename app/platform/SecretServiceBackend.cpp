/*
 * Stores, looks up and removes secrets in the Secret Service through libsecret, whose functions
 * are loaded at first use into a table of pointers. Each secret is told apart by the schema's two
 * string attributes, "kind" and "id". usable checks that the service answers and that its default
 * collection is unlocked or can be unlocked now. The other three calls use libsecret's synchronous
 * password functions and turn a GError into a TarveloError through fail. Built without
 * TARVELO_HAVE_LIBSECRET, usable answers false and the other three throw.
 */
#include "platform/SecretServiceBackend.h"

#include "TarveloLib/TarveloError.h"

#ifdef TARVELO_HAVE_LIBSECRET
#include "platform/SharedLibrary.h"

#include <libsecret/secret.h>
#endif

namespace Tarvelo::SecretServiceBackend {

using TarveloLib::TarveloError;

#ifdef TARVELO_HAVE_LIBSECRET

namespace {

// libsecret, with the GLib and GObject functions its answers are freed
// with, loaded on first use (it brings GIO, libmount, libgcrypt and more).
struct SecretApi {
    static constexpr SharedLibrary::Description library{"libsecret-1.so.0", "Secrets kept in the Secret Service",
                                                        "libsecret-1-0"};
    // Each pointer is looked up by its symbol name and typed with decltype of the header's own
    // declaration, so every call through the table is checked against libsecret's and GLib's
    // signatures.
    explicit SecretApi(const SharedLibrary& loaded)
        : service_get_sync(loaded.function<decltype(&secret_service_get_sync)>("secret_service_get_sync")),
          collection_for_alias_sync(
              loaded.function<decltype(&secret_collection_for_alias_sync)>("secret_collection_for_alias_sync")),
          collection_get_locked(loaded.function<decltype(&secret_collection_get_locked)>("secret_collection_get_locked")),
          service_unlock_sync(loaded.function<decltype(&secret_service_unlock_sync)>("secret_service_unlock_sync")),
          password_store_sync(loaded.function<decltype(&secret_password_store_sync)>("secret_password_store_sync")),
          password_lookup_sync(loaded.function<decltype(&secret_password_lookup_sync)>("secret_password_lookup_sync")),
          password_clear_sync(loaded.function<decltype(&secret_password_clear_sync)>("secret_password_clear_sync")),
          password_free(loaded.function<decltype(&secret_password_free)>("secret_password_free")),
          error_free(loaded.function<decltype(&g_error_free)>("g_error_free")),
          list_append(loaded.function<decltype(&g_list_append)>("g_list_append")),
          list_free(loaded.function<decltype(&g_list_free)>("g_list_free")),
          list_free_full(loaded.function<decltype(&g_list_free_full)>("g_list_free_full")),
          object_unref(loaded.function<decltype(&g_object_unref)>("g_object_unref")) {}

    decltype(&secret_service_get_sync) service_get_sync;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync;
    decltype(&secret_collection_get_locked) collection_get_locked;
    decltype(&secret_service_unlock_sync) service_unlock_sync;
    decltype(&secret_password_store_sync) password_store_sync;
    decltype(&secret_password_lookup_sync) password_lookup_sync;
    decltype(&secret_password_clear_sync) password_clear_sync;
    decltype(&secret_password_free) password_free;
    decltype(&g_error_free) error_free;
    decltype(&g_list_append) list_append;
    decltype(&g_list_free) list_free;
    decltype(&g_list_free_full) list_free_full;
    decltype(&g_object_unref) object_unref;
};

// usable treats a TarveloError thrown here as meaning there is no Secret Service; store, lookup
// and remove let it reach their callers.
const SecretApi& secretLibrary() {
    return SharedLibrary::api<SecretApi>();
}

// Built once and shared by every call. The attribute list ends at the entry with a null name, and
// the fields after it are zero or null.
const SecretSchema* schema() {
    static const SecretSchema shared = {
        "com.tarvelo.TarveloDivozuved.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &shared;
}

// The GError is freed here, so a caller that throws through fail frees nothing itself. For
// example, what "could not store the secret" with the message "denied" becomes "Secret Service:
// could not store the secret: denied". A null error gives the message without the colon.
[[noreturn]] void fail(const SecretApi& api, const char* what, GError* error) {
    std::string message = std::string("Secret Service: ") + what;
    if (error) {
        message += ": ";
        message += error->message ? error->message : "";
        api.error_free(error);
    }
    throw TarveloError::apiError(message);
}

} // namespace

bool usable() {
    const SecretApi* loaded = nullptr;
    try {
        loaded = &secretLibrary();
    } catch (const TarveloError&) {
        return false; // the store keeps to its file, as without a session bus
    }
    const SecretApi& api = *loaded;
    GError* error = nullptr;
    SecretService* service = api.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error)
            api.error_free(error);
        return false;
    }
    SecretCollection* collection =
        api.collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool ok = false;
    if (collection) {
        if (!api.collection_get_locked(collection)) {
            ok = true;
        } else {
            // The list holds only the one collection. service_unlock_sync answers how many objects
            // it unlocked, so a count of zero means the collection stayed locked. list_free frees
            // only the list's nodes; the collection is unreffed separately, and the objects in the
            // unlocked list are unreffed along with that list.
            GList* objects = api.list_append(nullptr, collection);
            GList* unlocked = nullptr;
            int count = api.service_unlock_sync(service, objects, nullptr, &unlocked, &error);
            ok = count > 0;
            api.list_free(objects);
            api.list_free_full(unlocked, api.object_unref);
        }
        api.object_unref(collection);
    }
    if (error) {
        api.error_free(error);
    }
    api.object_unref(service);
    return ok;
}

void store(const std::string& kind, const std::string& id, const std::string& secret) {
    const SecretApi& api = secretLibrary();
    GError* error = nullptr;
    // For example, kind "aws" and id "default" give the label "Tarvelo Divozuved aws default".
    std::string label = "Tarvelo Divozuved " + kind + " " + id;
    // The attribute name and value pairs end with nullptr. When stored attributes match an
    // existing item, libsecret replaces that item's secret, so storing twice leaves one item.
    gboolean ok = api.password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                             &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    if (!ok)
        fail(api, "could not store the secret", error);
}

std::optional<std::string> lookup(const std::string& kind, const std::string& id) {
    const SecretApi& api = secretLibrary();
    GError* error = nullptr;
    gchar* found =
        api.password_lookup_sync(schema(), nullptr, &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    // The error is checked before the result. When no item matches and nothing failed, found is
    // null and the answer is nullopt.
    if (error)
        fail(api, "could not look up the secret", error);
    if (!found)
        return std::nullopt;
    // The secret is copied out before libsecret's own free function releases its buffer.
    std::string secret(found);
    api.password_free(found);
    return secret;
}

bool remove(const std::string& kind, const std::string& id) {
    const SecretApi& api = secretLibrary();
    GError* error = nullptr;
    gboolean removed =
        api.password_clear_sync(schema(), nullptr, &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    if (error)
        fail(api, "could not remove the secret", error);
    // False when no item matched. Every item that matches both attributes is cleared.
    return removed;
}

#else

// A build without libsecret: usable answers false, and the other three calls throw.
bool usable() {
    return false;
}

void store(const std::string&, const std::string&, const std::string&) {
    throw TarveloError::apiError("Secret Service: not available in this build (libsecret missing)");
}

std::optional<std::string> lookup(const std::string&, const std::string&) {
    throw TarveloError::apiError("Secret Service: not available in this build (libsecret missing)");
}

bool remove(const std::string&, const std::string&) {
    throw TarveloError::apiError("Secret Service: not available in this build (libsecret missing)");
}

#endif

} // namespace Tarvelo::SecretServiceBackend
