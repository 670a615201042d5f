#pragma once
// Calling the settings and account operations through their C entry points, with a
// temporary home folder and a fake token store in place.
#include <string>

#include "ffi_test_support.hpp"
#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_ffi::test {

// A temporary home and a fake token store for the life of a test.
struct AccountSandbox {
    ve_project::testing::UserFolders folders;
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use{store};

    std::filesystem::path settings_file() const { return folders.data_dir() / "settings.json"; }
};

}  // namespace ve_ffi::test
