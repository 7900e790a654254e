#include "platform/SecretServiceBackend.h"

#include "TarveloLib/TarveloError.h"

#ifdef TARVELO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace Tarvelo::SecretServiceBackend {

using TarveloLib::TarveloError;

#ifdef TARVELO_HAVE_LIBSECRET

namespace {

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

[[noreturn]] void fail(const char* what, GError* error) {
    std::string message = std::string("Secret Service: ") + what;
    if (error) {
        message += ": ";
        message += error->message ? error->message : "";
        g_error_free(error);
    }
    throw TarveloError::apiError(message);
}

} // namespace

bool usable() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error)
            g_error_free(error);
        return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool ok = false;
    if (collection) {
        if (!secret_collection_get_locked(collection)) {
            ok = true;
        } else {
            GList* objects = g_list_append(nullptr, collection);
            GList* unlocked = nullptr;
            int count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
            ok = count > 0;
            g_list_free(objects);
            g_list_free_full(unlocked, g_object_unref);
        }
        g_object_unref(collection);
    }
    if (error) {
        g_error_free(error);
    }
    g_object_unref(service);
    return ok;
}

void store(const std::string& kind, const std::string& id, const std::string& secret) {
    GError* error = nullptr;
    std::string label = "Tarvelo Divozuved " + kind + " " + id;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                             &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    if (!ok)
        fail("could not store the secret", error);
}

std::optional<std::string> lookup(const std::string& kind, const std::string& id) {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(schema(), nullptr, &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    if (error)
        fail("could not look up the secret", error);
    if (!found)
        return std::nullopt;
    std::string secret(found);
    secret_password_free(found);
    return secret;
}

bool remove(const std::string& kind, const std::string& id) {
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "kind", kind.c_str(), "id", id.c_str(), nullptr);
    if (error)
        fail("could not remove the secret", error);
    return removed;
}

#else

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
