/*
 * Exercises the real token stores and the choice between them, mostly in a temporary home folder
 * or with the bus address pointing at a socket that does not exist, so that results do not depend
 * on the machine. The file store is checked for its permissions, its leftovers and its refusal to
 * write without a home. The choice is steered by environment variables, which must be set before
 * choose_token_store is called. The last test talks to the user's own secret service, if there is
 * one, and puts back what it found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/user_folders.hpp"
#include "ve_core/log.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/settings/token_store.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_project {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::UserFolders;
namespace fs = std::filesystem;

// Gives the permission bits without the file type, so a regular file of mode 0100600 yields 0600.
// A failed stat yields 0, which matches none of the modes expected here, so a missing file fails
// the check.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(FileTokenStore, WritesAPrivateFileInAPrivateFolder) {
    UserFolders folders;
    auto store = make_file_token_store();
    testing::ScopedTokenStore use(*store);
    ASSERT_TRUE(write_stored_tokens("a", "r").has_value());
    auto file = folders.data_dir() / "auth-tokens";
    EXPECT_EQ(read_file(file), R"({"access_token":"a","refresh_token":"r"})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(folders.data_dir()), 0700u);
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);
    // Asks the store directly, since load_stored_tokens could answer from its cache without
    // touching the file.
    auto item = store->read();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->value(), R"({"access_token":"a","refresh_token":"r"})");
    EXPECT_EQ(store->remove().value(), true);
    // Removing what is already gone succeeds with false; it is not an error.
    EXPECT_EQ(store->remove().value(), false);
    EXPECT_FALSE(store->read().value().has_value());
}

TEST(FileTokenStore, TightensAnOpenFolderAndReplacesAWideTemporaryFile) {
    UserFolders folders;
    fs::create_directories(folders.data_dir());
    // Set explicitly, because the mode of a newly created folder depends on the umask.
    fs::permissions(folders.data_dir(), fs::perms(0755));
    testing::write_file(folders.data_dir() / "auth-tokens.tmp", "stale");
    fs::permissions(folders.data_dir() / "auth-tokens.tmp", fs::perms(0644));
    auto store = make_file_token_store();
    ASSERT_TRUE(store->write("secret").has_value());
    EXPECT_EQ(mode_of(folders.data_dir()), 0700u);
    EXPECT_EQ(mode_of(folders.data_dir() / "auth-tokens"), 0600u);
    // The fixed temporary of earlier builds may hold an older token pair.
    EXPECT_FALSE(fs::exists(folders.data_dir() / "auth-tokens.tmp"));
}

TEST(FileTokenStore, RefusesToWriteWithoutAHomeFolder) {
    ve_core::paths::SystemLookup homeless;
    // Both ways of finding a home, the environment and the user database, come back empty.
    homeless.env = [](std::string_view) { return std::optional<std::string>(); };
    homeless.user_database_home = [] { return std::optional<std::string>(); };
    auto store = make_file_token_store(homeless);
    auto r = store->write("secret-value");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().find("secret-value"), std::string::npos);
    // Reading without a home succeeds with no item, unlike writing, which must report an error.
    EXPECT_FALSE(store->read().value().has_value());
    // A path built on an empty home would be relative and put the tokens in the current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "auth-tokens"));
}

TEST(TokenStoreChoice, ForcedSecretServiceWithoutBusFailsWithoutTokens) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/kestrova-bus"));
    ScopedEnv forced("KESTROVA_TOKEN_STORE", std::string("secret"));
    ve_core::log::Capture log;
    auto store = choose_token_store();
    // A forced choice is kept even though the service cannot be reached; the failure appears at
    // the write instead of as a silent move to the file.
    EXPECT_EQ(store->kind(), "secret service");
    testing::ScopedTokenStore use(*store);
    auto w = write_stored_tokens("tok-a", "tok-r");
    ASSERT_FALSE(w.has_value());
    EXPECT_FALSE(w.error().empty());
    // Both tokens contain "tok-", so this shows that neither is quoted in the error.
    EXPECT_EQ(w.error().find("tok-"), std::string::npos);
    EXPECT_FALSE(load_stored_tokens().has_value());
}

TEST(TokenStoreChoice, ForcedFileIsTaken) {
    ScopedEnv forced("KESTROVA_TOKEN_STORE", std::string("file"));
    EXPECT_EQ(choose_token_store()->kind(), "file");
}

TEST(TokenStoreChoice, NoReachableServiceFallsBackToTheFileAndSaysSo) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/kestrova-bus"));
    // Unset rather than empty, so the automatic choice is what runs.
    ScopedEnv forced("KESTROVA_TOKEN_STORE", std::nullopt);
    ve_core::log::Capture log;
    auto store = choose_token_store();
    EXPECT_EQ(store->kind(), "file");
    int lines = 0;
    for (const auto& r : log.records()) {
        if (r.target == "ve_project::settings" && r.level == spdlog::level::info) ++lines;
    }
    // Exactly one info line, so the fallback is announced but not repeated.
    EXPECT_EQ(lines, 1);
}

TEST(SecretServiceTokenStore, RoundTripWhenAServiceIsReachable) {
    auto store = make_secret_service_token_store();
    auto probe = store->read();
    if (!probe.has_value()) GTEST_SKIP() << "no Secret Service here: " << probe.error();
    // This may be the user's real sign-in, so it is kept to be written back at the end.
    auto previous = *probe;
    ASSERT_TRUE(store->write(R"({"access_token":"t-a","refresh_token":"t-r"})").has_value());
    // An expectation that does not end the test, so a mismatch still goes on to restore the
    // earlier item.
    EXPECT_EQ(store->read().value(), std::optional<std::string>(R"({"access_token":"t-a","refresh_token":"t-r"})"));
    if (previous) {
        ASSERT_TRUE(store->write(*previous).has_value());
    } else {
        // With no earlier item, the test's own is deleted, and true confirms that it was there.
        EXPECT_TRUE(store->remove().value());
    }
}

}  // namespace
}  // namespace ve_project
