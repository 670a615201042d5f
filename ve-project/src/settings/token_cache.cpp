/*
 * Stands between the settings and the token store, remembering the stored tokens so that the store
 * is read once, not at each settings load. Writing goes to the store first and to the cache only
 * on success; clearing empties the cache either way. The cache sits behind a mutex, and an atomic
 * pointer lets tests swap the store. The account's expiry checks are here too.
 */
#include "ve_project/settings/token_cache.hpp"

#include <atomic>
#include <limits>
#include <mutex>

#include "ve_core/log.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/settings/token_store.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_project {
namespace {

// Unread means that the store has not been asked; None means that it was asked or cleared and has
// no usable tokens, so it need not be asked again.
enum class CacheState { Unread, None, Tokens };

struct TokenCache {
    std::mutex mutex;
    CacheState state = CacheState::Unread;
    StoredTokens tokens;
};

TokenCache& cache() {
    static TokenCache c;
    return c;
}

std::atomic<TokenStore*> store_override{nullptr};

TokenStore& active_store() {
    TokenStore* s = store_override.load(std::memory_order_acquire);
    // The real store is chosen only when no override is set, so a test with its own store does not
    // probe the desktop's.
    return s != nullptr ? *s : token_store();
}

void set_cache(CacheState state, StoredTokens tokens = {}) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.state = state;
    c.tokens = std::move(tokens);
}

spdlog::logger& settings_log() { return ve_core::log::logger("ve_project::settings"); }

}  // namespace

// The second at which the token expires already counts as expired.
bool AuthState::is_expired() const noexcept { return ve_core::unix_now() >= expires_at; }

bool AuthState::needs_refresh() const noexcept {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    // Subtracting the margin from a very small expires_at would overflow, which is undefined for
    // signed integers. Such values get the lowest threshold, so the answer is true.
    std::int64_t threshold = expires_at < lowest + refresh_margin_seconds ? lowest : expires_at - refresh_margin_seconds;
    return ve_core::unix_now() >= threshold;
}

std::string default_plan_free() { return "free"; }

ve_core::expected<void, std::string> write_stored_tokens(std::string_view access_token,
                                                          std::string_view refresh_token) {
    StoredTokens tokens{std::string(access_token), std::string(refresh_token)};
    auto written = active_store().write(write_stored_tokens_json(tokens));
    // Returns with the cache as it was, so it does not claim tokens that the store failed to keep.
    if (!written.has_value()) return ve_core::unexpected(written.error());
    set_cache(CacheState::Tokens, std::move(tokens));
    return {};
}

std::optional<StoredTokens> load_stored_tokens() {
    {
        // The block ends before the store is read because set_cache locks the same mutex, which is
        // not recursive; it also keeps slow store calls outside the lock.
        auto& c = cache();
        std::lock_guard lock(c.mutex);
        if (c.state == CacheState::Tokens) return c.tokens;
        if (c.state == CacheState::None) return std::nullopt;
    }
    std::optional<StoredTokens> found;
    auto item = active_store().read();
    // An unreachable store, an absent item and text that does not parse all end as None in the
    // cache, and the caller is told only that there are no tokens.
    if (item.has_value() && item->has_value()) {
        auto tokens = read_stored_tokens_json(**item);
        if (tokens.has_value()) found = std::move(*tokens);
    }
    if (found) {
        set_cache(CacheState::Tokens, *found);
    } else {
        set_cache(CacheState::None);
    }
    return found;
}

ve_core::expected<void, std::string> store_auth_tokens(UserSettings& settings, AuthState auth) {
    auto written = write_stored_tokens(auth.access_token, auth.refresh_token);
    if (!written.has_value()) settings_log().warn("Failed to store auth tokens in keychain: {}", written.error());
    // Set even when the store failed, so the account works from this settings object; the returned
    // error tells the caller that it was not kept. The move must follow the write, which reads the
    // tokens from auth.
    settings.auth = std::move(auth);
    return written;
}

void clear_auth_tokens(UserSettings& settings) {
    auto removed = active_store().remove();
    // Forgotten even if removal failed, so later loads in this process do not bring the account
    // back.
    set_cache(CacheState::None);
    if (!removed.has_value()) settings_log().warn("Failed to delete auth tokens from keychain: {}", removed.error());
    settings.auth.reset();
}

namespace testing {

// Saves the store it replaces, so overrides can nest as long as they end in reverse order. The
// cache is reset on entry and exit because its tokens came from the other store.
ScopedTokenStore::ScopedTokenStore(TokenStore& store) : previous_(store_override.exchange(&store)) {
    set_cache(CacheState::Unread);
}

ScopedTokenStore::~ScopedTokenStore() {
    store_override.store(previous_);
    set_cache(CacheState::Unread);
}

}  // namespace testing
}  // namespace ve_project
