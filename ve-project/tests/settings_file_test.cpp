/*
 * Checks how user settings go to and from settings.json while the sign-in tokens live in a
 * separate token store. Saving writes the record without its tokens, and loading fills them in
 * again from the store when the file names an account. A file that still carries both tokens has
 * them moved to the store during the load and is then rewritten. Each test runs on its own folders
 * and a fake store, so it can look at both sides and make store writes fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_core/log.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_project {
namespace {

using testing::FakeTokenStore;
using testing::read_file;
using testing::ScopedTokenStore;
using testing::UserFolders;
using testing::write_file;
namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
protected:
    // Order matters here: `use` refers to `store`, so it is built after it and destroyed before
    // it. The override is therefore gone before the fake it points to.
    UserFolders folders;
    FakeTokenStore store;
    ScopedTokenStore use{store};
    fs::path file() const { return folders.data_dir() / "settings.json"; }
};

AuthState signed_in(std::string access = "acc-token", std::string refresh = "ref-token") {
    return AuthState{std::move(access), std::move(refresh), {"user_1", "ana@example.com", "Ana", std::nullopt, "pro"},
                     1'900'000'000};
}

// The literals pin the default values themselves. The later comparison with defaults() alone would
// still pass if a default changed in both places. With no account in the record, the token store
// is not touched at all.
TEST_F(SettingsFile, NoFileGivesEveryDefaultAndWritesNothing) {
    auto s = load_settings();
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->theme, Theme::Dark);
    EXPECT_TRUE(s->auto_save);
    EXPECT_EQ(s->auto_save_interval, 0u);
    EXPECT_EQ(s->default_resolution, (PixelSize{1920, 1080}));
    EXPECT_EQ(s->default_frame_rate, 24.0);
    EXPECT_EQ(s->recent_project_limit, 20u);
    EXPECT_EQ(s->ui_scale, 1.0f);
    EXPECT_FALSE(s->proxy_settings.auto_generate);
    EXPECT_EQ(s->proxy_settings.size_threshold_mb, 500u);
    EXPECT_EQ(s->proxy_settings.resolution, (PixelSize{1280, 720}));
    EXPECT_EQ(s->proxy_settings.codec, "h264");
    EXPECT_EQ(s->cache_settings.max_size_gb, 50u);
    EXPECT_EQ(s->cache_settings.max_age_days, 30u);
    EXPECT_EQ(s->timeline_settings.track_height, TrackHeight::Normal);
    EXPECT_TRUE(s->timeline_settings.show_waveforms);
    EXPECT_TRUE(s->timeline_settings.show_thumbnails);
    EXPECT_EQ(s->ai_settings.default_video_model, "veo31_fast");
    EXPECT_EQ(s->ai_settings.default_image_aspect, "16:9");
    EXPECT_EQ(s->ai_settings.default_music_seconds, 30u);
    EXPECT_FALSE(s->auth.has_value());
    EXPECT_EQ(*s, UserSettings::defaults());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(store.calls(), 0);
}

TEST_F(SettingsFile, PartialFilesTakeDefaultsForWhatIsMissing) {
    write_file(file(), "{}");
    auto empty = load_settings();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, UserSettings::defaults());

    write_file(file(), R"({"proxy_settings":{"codec":"hevc"}})");
    auto proxy = load_settings();
    ASSERT_TRUE(proxy.has_value());
    // Only the codec was in the file, so the other proxy fields must equal those of a
    // default-built ProxySettings. A nested object is filled in field by field, not replaced as a
    // whole.
    ProxySettings expected;
    expected.codec = "hevc";
    EXPECT_EQ(proxy->proxy_settings, expected);
}

TEST_F(SettingsFile, LoadFailures) {
    // In order: a theme in the wrong letter case (the saved form is lower case), a theme of the
    // wrong type, cut-off JSON, and an account without its user. None of them falls back to
    // defaults.
    for (std::string_view text : {R"({"theme":"Dark"})", R"({"theme":5})", "{", R"({"auth":{"expires_at":1}})"}) {
        write_file(file(), text);
        auto s = load_settings();
        ASSERT_FALSE(s.has_value()) << text;
        EXPECT_EQ(s.error().text().rfind("Invalid settings format: ", 0), 0u) << s.error();
    }
    fs::remove(file());
    // A directory in the file's place opens the other failure path: the read itself fails, and the
    // message carries the system's error instead of the format prefix.
    fs::create_directories(file());
    auto dir = load_settings();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().text(), "Failed to read settings: Is a directory (os error 21)");
}

TEST_F(SettingsFile, SavedRecordLoadsBackWithoutTokensInTheFile) {
    UserSettings s;
    s.theme = Theme::Light;
    s.keyboard_shortcuts = {{"play", "Space"}, {"cut", "Cmd+K"}};
    s.window_geometry = WindowGeometry{-10, 20, 800, 600};
    s.cache_settings.custom_path = "/media/cache";
    s.ui_scale = 1.25f;
    // This puts the tokens in the store and the account in `s`. The final comparison needs both,
    // since the file alone cannot give the tokens back.
    ASSERT_TRUE(store_auth_tokens(s, signed_in()).has_value());
    ASSERT_TRUE(save_settings(s).has_value());

    auto text = read_file(file());
    EXPECT_EQ(text.find("access_token"), std::string::npos);
    EXPECT_EQ(text.find("refresh_token"), std::string::npos);
    // rfind with position 0 is a prefix test. It fixes the two-space indent and the theme as first
    // key, and the next check rules out a newline at the end.
    EXPECT_EQ(text.rfind("{\n  \"theme\": \"light\",\n", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);

    auto back = load_settings();
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
}

TEST_F(SettingsFile, NonFiniteScaleFailsAndKeepsThePreviousFile) {
    ASSERT_TRUE(save_settings(UserSettings::defaults()).has_value());
    auto before = read_file(file());
    UserSettings s;
    // JSON has no form for NaN, so the save must fail, name the field, and leave the earlier file
    // byte for byte as it was.
    s.ui_scale = std::nanf("");
    auto r = save_settings(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text().rfind("Serialization error: ", 0), 0u);
    EXPECT_NE(r.error().text().find("ui_scale"), std::string::npos);
    EXPECT_EQ(read_file(file()), before);
}

// Both tokens sit inline, and the layout differs from what save_settings writes. A rewrite
// therefore shows up in a plain comparison of the text.
constexpr std::string_view legacy_file = R"({"theme":"system","auth":{"access_token":"old-acc","refresh_token":"old-ref",
  "user":{"clerk_id":"u","email":"e@x","plan":"team"},"expires_at":1900000000}})";

TEST_F(SettingsFile, LegacyTokensMoveToTheStore) {
    write_file(file(), legacy_file);
    auto s = load_settings();
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_TRUE(s->auth.has_value());
    EXPECT_EQ(s->auth->access_token, "old-acc");
    // The two tokens are kept as one JSON item, so they are stored and replaced together.
    EXPECT_EQ(*store.item, R"({"access_token":"old-acc","refresh_token":"old-ref"})");
    auto text = read_file(file());
    EXPECT_EQ(text.find("old-acc"), std::string::npos);
    EXPECT_EQ(text.find("old-ref"), std::string::npos);
    // The space after the colon is not in the legacy text, so this shows that the file was
    // rewritten and that the account details stayed in it.
    EXPECT_NE(text.find("\"email\": \"e@x\""), std::string::npos);

    // The file no longer holds tokens, so the second load can only get them from the store.
    auto again = load_settings();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->auth->refresh_token, "old-ref");
    EXPECT_EQ(again->theme, Theme::System);
}

TEST_F(SettingsFile, FailedMigrationKeepsTokensInFileAndRecord) {
    write_file(file(), legacy_file);
    store.fail_writes = true;
    ve_core::log::Capture log;
    auto s = load_settings();
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->auth->access_token, "old-acc");
    EXPECT_EQ(s->auth->refresh_token, "old-ref");
    // The file has the only lasting copy of the tokens when the store refuses them, so it must not
    // be rewritten. The load still succeeds, with the tokens taken from the file.
    EXPECT_EQ(read_file(file()), legacy_file);
    EXPECT_TRUE(log.contains("ve_project::settings", spdlog::level::warn,
                             "Failed to migrate auth tokens to keychain: store is read-only"));
    // The warning tells why the move failed, and no log record may carry a token.
    for (const auto& rec : log.records()) {
        EXPECT_EQ(rec.message.find("old-acc"), std::string::npos);
        EXPECT_EQ(rec.message.find("old-ref"), std::string::npos);
    }
}

TEST_F(SettingsFile, OneTokenInTheFileIsNotMigrated) {
    std::string text(legacy_file);
    // Nine characters are the seven of old-ref and its two quotes, so the replacement swaps the
    // whole JSON value.
    text.replace(text.find("\"old-ref\""), 9, "\"\"");
    write_file(file(), text);
    auto none = load_settings();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->auth.has_value());  // the store has no tokens
    // An incomplete pair is neither stored nor removed: the loaded record has no account, but the
    // file keeps its text.
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(read_file(file()), text);
}

TEST_F(SettingsFile, AccountTakesItsTokensFromTheStore) {
    UserSettings s;
    ASSERT_TRUE(store_auth_tokens(s, signed_in("a1", "r1")).has_value());
    ASSERT_TRUE(save_settings(s).has_value());
    // The store changes after the save while the file stays the same, so getting a2 and r2 back
    // shows that the store decides the tokens.
    ASSERT_TRUE(write_stored_tokens("a2", "r2").has_value());
    auto back = load_settings();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->auth->access_token, "a2");
    EXPECT_EQ(back->auth->refresh_token, "r2");
}

}  // namespace
}  // namespace ve_project
