/*
 * Checks the settings get and set entry points against a sandboxed settings file: defaults,
 * accepted texts, unusual numbers, a file that does not parse, and competing writers. The usual
 * path is to read a whole record with get, change a field, hand the record back to set, and
 * compare the result through get, load_settings or the raw file. The competing-writer tests run
 * one shared loop, first in two threads and then in two processes, and finish with the same check
 * of the file and the account.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "account_test_support.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_test/child_processes.hpp"

namespace ve_ffi {
namespace {

using test::AccountSandbox;
using test::call_returning;
using test::call_void;
using test::error_of;
using test::result_of;
using ve_project::testing::read_file;
using ve_project::testing::write_file;

FfiSettings get() { return result_of<FfiSettings>(call_returning(&ve_ffi_fn_settings_get)); }

// Sends a whole record, so a test that means to change one field starts from get() and edits that.
test::Outcome set(const FfiSettings& v) { return call_void(&ve_ffi_fn_settings_set, test::arg_value(v)); }

TEST(SettingsOperations, NoFileAnswersTheDefaults) {
    AccountSandbox sandbox;
    FfiSettings s = get();
    EXPECT_EQ(s.res_width, 1920u);
    EXPECT_EQ(s.res_height, 1080u);
    EXPECT_EQ(s.ai_video_model, "veo31_fast");
    EXPECT_EQ(test::lowered(s), test::lowered(test::default_settings()));
    // Reading alone must not create the file.
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
}

TEST(SettingsOperations, ThemeAndTrackHeightTexts) {
    AccountSandbox sandbox;
    struct Case {
        // The text handed to set; the second loop reuses this field for track heights.
        const char* theme;
        const char* stored;
    };
    // Matching is exact, including case: "Light" is not "light", so it is stored as "dark". An
    // unknown text falls back and does not make the call fail.
    for (const Case& c : {Case{"light", "light"}, Case{"system", "system"}, Case{"Light", "dark"},
                          Case{"SYSTEM", "dark"}, Case{"", "dark"}, Case{"dark", "dark"}}) {
        FfiSettings v = get();
        v.theme = c.theme;
        ASSERT_EQ(set(v).code, 0) << c.theme;
        EXPECT_EQ(get().theme, c.stored) << c.theme;
    }
    for (const Case& c : {Case{"compact", "compact"}, Case{"tall", "tall"}, Case{"", "normal"}, Case{"Tall", "normal"}}) {
        FfiSettings v = get();
        v.track_height = c.theme;
        ASSERT_EQ(set(v).code, 0) << c.theme;
        EXPECT_EQ(get().track_height, c.stored) << c.theme;
    }
}

TEST(SettingsOperations, GetThenSetLeavesTheFileAsItWas) {
    AccountSandbox sandbox;
    ve_project::UserSettings s;
    s.theme = ve_project::Theme::Light;
    s.keyboard_shortcuts = {{"split", "S"}};
    s.proxy_settings.codec = "hevc";
    s.cache_settings.max_age_days = 3;
    s.default_project_path = "/videos";
    ve_project::AuthState auth{"a", "r", {"u", "e@x", "Eve", std::nullopt, "pro"}, 1'900'000'000};
    // The account is stored before the save, so the file written next belongs to a signed-in user.
    ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
    ASSERT_TRUE(ve_project::save_settings(s).has_value());
    auto before = read_file(sandbox.settings_file());

    // An unchanged round trip must give the same bytes, so even a different field order or number
    // format would fail here.
    ASSERT_EQ(set(get()).code, 0);
    EXPECT_EQ(read_file(sandbox.settings_file()), before);

    FfiSettings v = get();
    v.ui_scale = 1.5;
    v.recent_project_limit = 7;
    ASSERT_EQ(set(v).code, 0);
    auto after = ve_project::load_settings();
    ASSERT_TRUE(after.has_value());
    // Everything planted above must survive a set that changed only the scale and the project
    // limit.
    EXPECT_EQ(after->keyboard_shortcuts, s.keyboard_shortcuts);
    EXPECT_EQ(after->proxy_settings, s.proxy_settings);
    EXPECT_EQ(after->cache_settings, s.cache_settings);
    EXPECT_EQ(after->auth, s.auth);
    EXPECT_EQ(after->default_project_path, s.default_project_path);
    // 1.5 is exact in a float, so the narrowing from double loses nothing and equality holds.
    EXPECT_EQ(after->ui_scale, 1.5f);
    EXPECT_EQ(after->recent_project_limit, 7u);
}

TEST(SettingsOperations, UnreadableFileIsNeverOverwritten) {
    AccountSandbox sandbox;
    // Valid JSON, but theme is a number where a text is expected, so it does not parse as
    // settings.
    write_file(sandbox.settings_file(), R"({"theme":5})");
    FfiSettings s = get();
    EXPECT_EQ(test::lowered(s), test::lowered(test::default_settings()));
    // get answers the defaults for such a file, but set must fail: writing those defaults back
    // would destroy what the user has there.
    auto out = set(s);
    ASSERT_EQ(out.code, 1);
    FfiError e = error_of(out);
    EXPECT_EQ(e.kind, FfiError::Kind::Io);
    EXPECT_EQ(e.message.rfind("Invalid settings format: ", 0), 0u) << e.message;
    EXPECT_EQ(read_file(sandbox.settings_file()), R"({"theme":5})");
}

TEST(SettingsOperations, NonFiniteNumbersKeepWhatWasStored) {
    AccountSandbox sandbox;
    FfiSettings v = get();
    v.ui_scale = 2.0;
    v.frame_rate = 30.0;
    ASSERT_EQ(set(v).code, 0);

    // Neither value is finite, so each field keeps its stored number, while the call as a whole
    // still succeeds.
    v.ui_scale = std::nan("");
    v.frame_rate = std::numeric_limits<double>::infinity();
    ASSERT_EQ(set(v).code, 0);
    FfiSettings kept = get();
    EXPECT_EQ(kept.ui_scale, 2.0);
    EXPECT_EQ(kept.frame_rate, 30.0);

    // Finite as a double but beyond the float maximum of about 3.4e38, so it is clamped to that
    // maximum, not ignored like NaN or infinity.
    v.ui_scale = 1e39;
    ASSERT_EQ(set(v).code, 0);
    EXPECT_EQ(get().ui_scale, static_cast<double>(std::numeric_limits<float>::max()));
    v.ui_scale = -1e39;
    ASSERT_EQ(set(v).code, 0);
    EXPECT_EQ(get().ui_scale, -static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_TRUE(ve_project::load_settings().has_value());
}

// Writer `which`'s settings of round `i`: every field it sets names both.
FfiSettings numbered(FfiSettings v, int which, int i) {
    // For writer 1 in round 7 the mark is "1-7", the width 20007 and the theme "system". Rounds
    // stay below 300, so the two writers' widths never overlap.
    const std::string mark = std::to_string(which) + "-" + std::to_string(i);
    v.ai_video_model = "model-" + mark;
    v.ai_image_aspect = mark;
    v.res_width = static_cast<std::uint32_t>(10'000 * (which + 1) + i);
    v.theme = which == 0 ? "light" : "system";
    return v;
}

constexpr int writes_each = 300;

// Each call succeeds and leaves a file that parses.
int write_numbered(const FfiSettings& base, int which) {
    // Failures are counted, not asserted, so the same loop serves a thread and a child process,
    // which can hand back only a status.
    int failures = 0;
    for (int i = 0; i < writes_each; ++i) {
        if (set(numbered(base, which, i)).code != 0) ++failures;
        // Reloads while the other writer may be in the middle of a save, which is when a
        // half-written file would show.
        if (!ve_project::load_settings().has_value()) ++failures;
    }
    return failures;
}

// The file holds one of the two last writes whole, and the account is still there.
void expect_a_last_write_whole(const FfiSettings& base) {
    // The last round is 299, so the width must be 10299 with "light" or 20299 with "system". A
    // mixture of the two matches neither.
    const auto final_settings = test::lowered(get());
    EXPECT_TRUE(final_settings == test::lowered(numbered(base, 0, writes_each - 1)) ||
                final_settings == test::lowered(numbered(base, 1, writes_each - 1)));
    auto status = result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status));
    EXPECT_TRUE(status.signed_in);
    EXPECT_EQ(status.email, "ana@example.com");
}

class SettingsWriters : public ::testing::Test {
protected:
    void SetUp() override {
        ve_project::UserSettings s;
        ASSERT_TRUE(ve_project::store_auth_tokens(
                        s, ve_project::AuthState{"acc", "ref", {"user_1", "ana@example.com", "Ana", {}, "pro"}, 4'000'000'000})
                        .has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
        // Taken after signing in, and shared by both writers as the starting record.
        base = get();
    }
    AccountSandbox sandbox;
    FfiSettings base;
};

TEST_F(SettingsWriters, TwoThreadsNeverTearTheFileNorSignTheUserOut) {
    // Atomic because both threads add their totals to it.
    std::atomic<int> failures{0};
    std::thread a([&] { failures += write_numbered(base, 0); });
    std::thread b([&] { failures += write_numbered(base, 1); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    expect_a_last_write_whole(base);
}

TEST_F(SettingsWriters, TwoRunningInstancesNeverTearTheFileNorSignTheUserOut) {
    // Any number of failures becomes status 1, since an exit status keeps only eight bits and a
    // count of 256 would read as success.
    auto statuses = ve_test::run_in_children(2, [&](int which) { return write_numbered(base, which) == 0 ? 0 : 1; });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    expect_a_last_write_whole(base);
}

}  // namespace
}  // namespace ve_ffi
