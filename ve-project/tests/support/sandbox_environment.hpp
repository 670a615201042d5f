#pragma once
// Included by one source of a test executable: every test then runs with a
// temporary home folder (its own data and settings folders) and the file token
// store, so no test reads or writes the real user's files or keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "user_folders.hpp"

namespace ve_project::testing {

class PerUserSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("KESTROVA_TOKEN_STORE", "file", 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

// One registration per executable, however many sources include this.
inline ::testing::Environment* const per_user_sandbox = ::testing::AddGlobalTestEnvironment(new PerUserSandbox);

}  // namespace ve_project::testing
