#pragma once
// Test-only: puts another token store in the process store's place and starts the
// token cache unread, for the life of the object (the cache is unread again after).
#include "ve_project/settings/token_store.hpp"

namespace ve_project::testing {

class ScopedTokenStore {
public:
    explicit ScopedTokenStore(TokenStore& store);
    ~ScopedTokenStore();
    ScopedTokenStore(const ScopedTokenStore&) = delete;
    ScopedTokenStore& operator=(const ScopedTokenStore&) = delete;

private:
    TokenStore* previous_;
};

}  // namespace ve_project::testing
