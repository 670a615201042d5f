/*
 * Supplies service addresses and settings from environment variables, with built-in defaults for
 * some. The variables are read again on each call, so nothing is cached; only the timeouts are
 * held in memory, shared behind a mutex.
 */
#include "ve_core/services.hpp"

#include <cstdlib>
#include <mutex>

#include "ve_core/http/address_policy.hpp"
#include "ve_core/log.hpp"

namespace ve_core::services {
namespace {

// Unset and empty both give the fallback, and so does a value that is_allowed_address refuses,
// after a warning that names the variable only.
std::string resolve(std::string_view variable, std::string_view fallback) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::string(fallback);
    if (!ve_core::http::is_allowed_address(value)) {
        // The value itself is not logged: it is outside input and may carry credentials.
        ve_core::log::logger("ve_core::services")
            .warn("ignoring {}: only https, or plain http to this machine, is accepted", variable);
        return std::string(fallback);
    }
    return value;
}

std::mutex timeouts_mutex;
ServiceTimeouts current_timeouts;

}  // namespace

// This and account_web_url read the same variable, so setting it moves both, while their defaults
// are separate.
std::string account_api_url() { return resolve(account_url_variable, account_api_default); }
std::string account_web_url() { return resolve(account_url_variable, account_web_default); }
std::string ai_proxy_url() { return resolve(ai_proxy_url_variable, ai_proxy_default); }
std::string update_url() { return resolve(update_url_variable, update_default); }

// There is no default here: nullopt means that nothing was configured.
std::optional<std::string> collab_listen() {
    const char* value = std::getenv(std::string(collab_listen_variable).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Unset or empty gives the default, "none" switches the relay off with nullopt, and other text is
// returned as it stands. stun_url follows the same pattern.
std::optional<std::string> relay_url() {
    const char* value = std::getenv(std::string(relay_url_variable).c_str());
    if (value == nullptr || *value == '\0') return std::string(relay_default);
    if (std::string_view(value) == "none") return std::nullopt;
    return std::string(value);
}

std::optional<std::string> relay_ca_file() {
    const char* value = std::getenv(std::string(relay_ca_file_variable).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> stun_url() {
    const char* value = std::getenv(std::string(stun_url_variable).c_str());
    if (value == nullptr || *value == '\0') return std::string(stun_default);
    if (std::string_view(value) == "none") return std::nullopt;
    return std::string(value);
}

// Returns a copy taken under the lock, so later set_timeouts calls do not change it.
ServiceTimeouts timeouts() {
    std::lock_guard lock(timeouts_mutex);
    return current_timeouts;
}

void set_timeouts(const ServiceTimeouts& t) {
    std::lock_guard lock(timeouts_mutex);
    current_timeouts = t;
}

}  // namespace ve_core::services
