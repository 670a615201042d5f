#pragma once
// A signed-in user for benchmarks of the account-gated operations: a private
// home, an in-memory token store and tokens that never expire.
#include <cstdint>
#include <limits>
#include <optional>

#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace kestrova_bench {

struct SignedInUser {
    ve_project::testing::UserFolders home;
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use{store};

    SignedInUser() {
        ve_project::UserSettings s;
        (void)ve_project::store_auth_tokens(s, {"access", "refresh", {"u", "e@x", std::nullopt, std::nullopt, "pro"},
                                                std::numeric_limits<std::int64_t>::max()});
        (void)ve_project::save_settings(s);
    }
};

}  // namespace kestrova_bench
