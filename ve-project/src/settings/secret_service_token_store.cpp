/*
 * Keeps the account tokens as a single item in the desktop's Secret Service through libsecret's
 * blocking calls. The three operations find the item by the same schema and the same pair of
 * attributes, so what one stores the others can look up or clear. Each call reports failure
 * through a GError, which is turned into a string and freed before returning.
 */
#include <libsecret/secret.h>

#include "ve_project/settings/token_store.hpp"

namespace ve_project {
namespace {

constexpr const char* application_id = "app.kestrova.Kestrova";
// Part of the key the item is found by, together with application_id. Changing either leaves an
// item already stored out of reach.
constexpr const char* account_name = "auth-tokens";
constexpr const char* item_label = "Kestrova account tokens";

// Static because libsecret gets a pointer to it. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        application_id,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes the error, returning its message (which names the D-Bus fault, not the secret).
std::string take_message(GError* error) {
    // The text must be copied before the error that owns it is freed.
    std::string text = error->message != nullptr ? error->message : "unknown Secret Service error";
    g_error_free(error);
    return text;
}

class SecretServiceTokenStore final : public TokenStore {
public:
    ve_core::expected<std::optional<std::string>, std::string> read() override {
        GError* error = nullptr;
        // Attribute names and values follow in pairs, and a null pointer must end them, since the
        // callee cannot count its variable arguments.
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", application_id, "account",
                                                    account_name, nullptr);
        // Checked before the secret, because a null secret comes back both when the call failed
        // and when no item matched.
        if (error != nullptr) {
            if (secret != nullptr) secret_password_free(secret);
            return ve_core::unexpected(take_message(error));
        }
        if (secret == nullptr) return std::optional<std::string>{};
        std::string text(secret);
        // The returned buffer belongs to the caller, and this call clears it before freeing, which
        // g_free would not do.
        secret_password_free(secret);
        return std::optional<std::string>(std::move(text));
    }

    ve_core::expected<void, std::string> write(std::string_view secret) override {
        // A string_view need not end in a null character, which the C call relies on.
        std::string text(secret);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, item_label, text.c_str(),
                                                 nullptr, &error, "service", application_id, "account",
                                                 account_name, nullptr);
        if (error != nullptr) return ve_core::unexpected(take_message(error));
        // Covers a false result that came without an error, so it is not reported as success.
        if (!ok) return ve_core::unexpected(std::string("Secret Service refused to store the item"));
        return {};
    }

    ve_core::expected<bool, std::string> remove() override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", application_id,
                                                      "account", account_name, nullptr);
        if (error != nullptr) return ve_core::unexpected(take_message(error));
        // False without an error means that no item matched, so there was nothing to remove.
        return removed != FALSE;
    }

    std::string_view kind() const noexcept override { return "secret service"; }
};

}  // namespace

std::unique_ptr<TokenStore> make_secret_service_token_store() { return std::make_unique<SecretServiceTokenStore>(); }

}  // namespace ve_project
