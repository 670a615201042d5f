/*
 * Picks where account tokens are kept, once per process. An environment variable can force either
 * store; otherwise a trial read of the Secret Service decides, with the file store as the
 * fallback. The choice and its reason are logged, without the tokens.
 */
#include <cstdlib>
#include <mutex>
#include <string>

#include "ve_core/log.hpp"
#include "ve_project/settings/token_store.hpp"

namespace ve_project {

std::unique_ptr<TokenStore> choose_token_store() {
    auto& log = ve_core::log::logger("ve_project::settings");
    const char* forced = std::getenv("KESTROVA_TOKEN_STORE");
    // Unset, empty and unrecognized values all lead to the trial read below.
    std::string choice = forced != nullptr ? forced : "";
    std::unique_ptr<TokenStore> store;
    // Points at string literals only, so it stays valid until the log call.
    const char* reason = "";
    if (choice == "secret") {
        store = make_secret_service_token_store();
        reason = "forced by KESTROVA_TOKEN_STORE";
    } else if (choice == "file") {
        store = make_file_token_store();
        reason = "forced by KESTROVA_TOKEN_STORE";
    } else {
        auto secret = make_secret_service_token_store();
        // A lookup that answers at all, found or not, shows the service is there.
        if (secret->read().has_value()) {
            store = std::move(secret);
            reason = "Secret Service reachable";
        } else {
            store = make_file_token_store();
            reason = "Secret Service not reachable";
        }
    }
    log.info("account tokens kept in the {} store ({})", store->kind(), reason);
    return store;
}

TokenStore& token_store() {
    static std::once_flag once;
    static std::unique_ptr<TokenStore> store;
    // Threads that arrive together wait for one choice, so they cannot end up with different
    // stores. A service that appears or fails later does not change it.
    std::call_once(once, [] { store = choose_token_store(); });
    return *store;
}

}  // namespace ve_project
