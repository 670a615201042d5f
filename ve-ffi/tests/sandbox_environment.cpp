// Every test of this executable runs with a temporary home folder and the file token
// store, so no test reads or writes the real user's files or keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/user_folders.hpp"

namespace {

class PerUserSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<ve_project::testing::TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("KESTROVA_TOKEN_STORE", "file", 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<ve_project::testing::TempDir> home_;
};

[[maybe_unused]] auto* const sandbox = ::testing::AddGlobalTestEnvironment(new PerUserSandbox);

}  // namespace
