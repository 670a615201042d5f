// Saves through the real engine: what lands in the settings file, and what a file the
// engine cannot read does to a change.
#include "settings_window.hpp"

#include <ve_core/log.hpp>
// Qt's `forever` keyword macro would rewrite a parameter name of the test server.
#undef forever
#include <ve_test_http/fake_server.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrova::settings::testing {
namespace {

std::filesystem::path dataDir() { return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "kestrova"; }
std::filesystem::path settingsFile() { return dataDir() / "settings.json"; }

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folder first, because SetUp has removed it. The temporary stream closes at the end
// of its statement, so the text is on disk before a window opens.
void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class RealEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // With an error code argument remove_all reports a failure there instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dataDir(), ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir(), ignored);
    }
};

TEST_F(RealEngine, SavedValuesEqualTheWindowsAndKeepTheRest) {
    // None of these keys is changed in the test; they are here to show that a save keeps what it
    // did not touch.
    writeFile(settingsFile(), R"({"keyboard_shortcuts":{"split":"S"},"proxy_settings":{"auto_generate":false},)"
                              R"("last_project_path":"/srv/films/one"})");
    SettingsWindow w;
    w.chooseTab("General");
    w.press("autoSaveToggle");
    w.press("uiScaleStepperMinus");
    w.chooseTab("Project");
    w.chooseFromMenu("resolutionMenu", "2560\u00D71440 (2K)");
    w.chooseFromMenu("frameRateMenu", "60 fps");
    w.chooseTab("Timeline");
    w.press("trackHeightSegments_tall");
    w.press("showThumbnailsToggle");
    w.chooseTab("AI");
    w.chooseFromMenu("videoModelMenu", "Veo 3");
    w.press("musicDurationStepperPlus");
    EXPECT_FALSE(w.visible("saveErrorText"));

    const ffi::FfiSettings shown = w.controller()->settings();
    const ffi::FfiSettings stored = ffi::settings_get();
    EXPECT_EQ(stored.auto_save, false);
    EXPECT_EQ(stored.res_width, 2560u);
    EXPECT_EQ(stored.frame_rate, 60.0);
    EXPECT_EQ(stored.track_height, "tall");
    EXPECT_EQ(stored.ai_video_model, "veo3");
    EXPECT_EQ(stored.ai_music_seconds, 35u);
    // The engine keeps the scale in single precision: 0.95 comes back as the nearest float.
    EXPECT_EQ(static_cast<float>(stored.ui_scale), static_cast<float>(shown.ui_scale));
    // The scale was compared in single precision above, so it is copied over here to let one exact
    // comparison cover the rest of the record.
    ffi::FfiSettings comparable = stored;
    comparable.ui_scale = shown.ui_scale;
    EXPECT_EQ(comparable, shown);

    const std::string file = readFile(settingsFile());
    EXPECT_NE(file.find("\"split\""), std::string::npos) << file;
    // The seeded text had no space after the colon. Finding one shows that the file was written
    // anew with the value kept.
    EXPECT_NE(file.find("\"auto_generate\": false"), std::string::npos) << file;
    EXPECT_NE(file.find("/srv/films/one"), std::string::npos) << file;
}

TEST_F(RealEngine, AnUnreadableFileIsLeftAsItIsAndTheChangeSnapsBack) {
    // Valid JSON, but the theme is a number where the engine expects a string.
    writeFile(settingsFile(), R"({"theme":5})");
    SettingsWindow w;
    w.chooseTab("General");
    EXPECT_TRUE(w.find("autoSaveToggle")->property("on").toBool());
    w.press("autoSaveToggle");
    // Still on after the press: the refused change was undone in the window.
    EXPECT_TRUE(w.find("autoSaveToggle")->property("on").toBool());
    EXPECT_TRUE(w.visible("saveErrorText"));
    EXPECT_EQ(readFile(settingsFile()), R"({"theme":5})");
}

TEST_F(RealEngine, SignInThroughTheBrowserThenSignOut) {
    const std::string access = "tok-access-7f3a9";
    const std::string refresh = "tok-refresh-2c81e";
    ::setenv("KESTROVA_TEST_ACCESS_TOKEN", access.c_str(), 1);
    ::setenv("KESTROVA_TEST_REFRESH_TOKEN", refresh.c_str(), 1);
    ve_test_http::FakeServer service;
    service.always("GET", "/v1/credits",
                   ve_test_http::ScriptedReply::json(200, R"({"balance":49,"granted":100,"purchased":0,"monthly_grant":100,"plan":"pro"})"));
    service.always("POST", "/api/auth/logout", ve_test_http::ScriptedReply::json(200, "{}"));
    service.always("POST", "/api/auth/refresh",
                   ve_test_http::ScriptedReply::json(200, R"({"access_token":"tok-access-new","refresh_token":"tok-refresh-new","expires_in":3600})"));
    ::setenv("KESTROVA_ACCOUNT_URL", service.base_url().c_str(), 1);
    ::setenv("KESTROVA_AI_PROXY_URL", service.base_url().c_str(), 1);

    // Starts before the window opens, so that the messages of both sign-in and sign-out are
    // captured.
    ve_core::log::Capture capture;
    {
        SettingsWindow w;
        ASSERT_TRUE(w.visible("signedOutSurface"));
        w.press("signInButton");
        // The wait spans starting the browser program and its callback; on a timeout the window's
        // own error text is printed.
        ASSERT_TRUE(waitFor([&] { return w.visible("signedInSurface"); }, 30000)) << w.text("authErrorText").toStdString();
        EXPECT_EQ(w.text("profileEmail"), "ada@example.com");
        EXPECT_EQ(w.text("planChipValue"), "Pro");
        // The balance comes from a separate request, so it may arrive after the signed-in surface
        // is shown.
        ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "49 credits"; }, 15000));
        EXPECT_EQ(w.text("creditNoticeText"), "Credits are getting low for metered AI tasks.");
        EXPECT_TRUE(std::filesystem::exists(dataDir() / "auth-tokens"));

        w.press("signOutButton");
        ASSERT_TRUE(waitFor([&] { return w.visible("signedOutSurface"); }, 15000));
        EXPECT_FALSE(std::filesystem::exists(dataDir() / "auth-tokens"));
        w.save("profile-signed-out-again.png");
    }
    bool loggedOut = false;
    // Signing out must reach the service as well as remove the local token file.
    for (const auto& r : service.requests()) loggedOut = loggedOut || r.path == "/api/auth/logout";
    EXPECT_TRUE(loggedOut);
    // Neither token may appear in a captured log message, nor the access token in the settings
    // file.
    for (const auto& r : capture.records()) {
        EXPECT_EQ(r.message.find(access), std::string::npos) << r.target << ": " << r.message;
        EXPECT_EQ(r.message.find(refresh), std::string::npos) << r.target << ": " << r.message;
    }
    EXPECT_EQ(readFile(settingsFile()).find(access), std::string::npos);
    ::unsetenv("KESTROVA_ACCOUNT_URL");
    ::unsetenv("KESTROVA_AI_PROXY_URL");
}

}  // namespace
}  // namespace kestrova::settings::testing
