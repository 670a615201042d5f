#pragma once
// Where the account tokens are kept: one secret item holding the stored-tokens
// text. Error texts describe the store's failure and never carry the secret.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/paths.hpp"

namespace ve_project {

class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The item's text; none when there is no item.
    virtual ve_core::expected<std::optional<std::string>, std::string> read() = 0;
    // Creates the item or replaces its text.
    virtual ve_core::expected<void, std::string> write(std::string_view secret) = 0;
    // True when an item was deleted, false when there was none.
    virtual ve_core::expected<bool, std::string> remove() = 0;

    // "secret service" or "file", for the one log line naming the choice.
    virtual std::string_view kind() const noexcept = 0;
};

// The desktop's Secret Service (D-Bus), item attributes service =
// "app.kestrova.Kestrova", account = "auth-tokens"; blocking calls.
std::unique_ptr<TokenStore> make_secret_service_token_store();

// The file "auth-tokens" (mode 0600) of the application-data folder (mode 0700),
// found at each call; without a home folder it refuses to write.
std::unique_ptr<TokenStore> make_file_token_store(
    const ve_core::paths::SystemLookup& system = ve_core::paths::SystemLookup::process());

// The process's store: `KESTROVA_TOKEN_STORE=secret|file` forces one; otherwise the
// Secret Service when a first lookup reaches it, else the file. Chosen once, logged
// once.
TokenStore& token_store();

// The choice itself, made afresh (for tests of the rule); logs the choice.
std::unique_ptr<TokenStore> choose_token_store();

}  // namespace ve_project
