/*
 * Checks how the shell starts and ends: the first window size, the message when no display is set,
 * the exit codes and the order of the engine calls. Tests that end the process do so inside
 * EXPECT_EXIT, so the app and the fake engine they set up live in a child process. What the child
 * called comes back only through a log file, which the parent removes beforehand and reads
 * afterwards. The Window tests build the app in the test process itself and reset the fake engine
 * before and after each one.
 */
#include "shell/app/kestrova_app.hpp"
#include "shell/app/window_size.hpp"
#include "support/engine_script.hpp"

#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace kestrova::shell {
namespace {

using namespace test;

std::string logPath(const char* name) {
    // The same path in the test and in the process it starts for the death test.
    std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "shell";
    // An existing folder is not an error here, so the test and its child process can both run
    // this.
    std::filesystem::create_directories(dir);
    return (dir / (std::string(name) + "-calls.log")).string();
}

// Returns the log's lines in order, without the byte buffer calls, so the expected lists need to
// name only interface checks and operations. A log that cannot be opened reads as empty, which
// fails a comparison with a list that is not empty.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("ve_ffi_bytebuffer_")) out.push_back(line);
    }
    return out;
}

// Each side is worked out by itself: 1000x2000 keeps the narrow width but cuts the height to the
// default, giving 1000x1000. 800x500 is raised to the minimum 960x600, larger than the screen. 0x0
// gives the full default, not the minimum.
TEST(InitialWindowSize, DefaultCutToTheScreenButNeverBelowTheMinimum) {
    struct Case {
        QSize available, expected;
    };
    const Case cases[] = {
        {{1366, 768}, {1366, 768}}, {{800, 500}, {960, 600}},   {{2560, 1440}, {1600, 1000}},
        {{1920, 1200}, {1600, 1000}}, {{1000, 2000}, {1000, 1000}}, {{0, 0}, {1600, 1000}},
    };
    for (const auto& c : cases) EXPECT_EQ(initialWindowSize(c.available), c.expected) << c.available.width();
}

TEST(NoDisplay, MessageOnlyWithoutAnyWayToShowAWindow) {
    auto env = [](std::initializer_list<std::pair<const char*, const char*>> set) {
        std::map<std::string, std::string> values;
        for (auto [k, v] : set) values[k] = v;
        // The map is captured by value, because the returned lookup outlives this call. An unset
        // name gives nullopt, which keeps it apart from one set to an empty string.
        return [values](std::string_view name) -> std::optional<std::string> {
            auto it = values.find(std::string(name));
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_TRUE(missingDisplayMessage(env({})).has_value());
    // A variable that is set but empty counts as no display.
    EXPECT_TRUE(missingDisplayMessage(env({{"DISPLAY", ""}})).has_value());
    EXPECT_FALSE(missingDisplayMessage(env({{"DISPLAY", ":0"}})).has_value());
    EXPECT_FALSE(missingDisplayMessage(env({{"WAYLAND_DISPLAY", "wayland-0"}})).has_value());
    // Naming a Qt platform is enough by itself, since offscreen needs no display server.
    EXPECT_FALSE(missingDisplayMessage(env({{"QT_QPA_PLATFORM", "offscreen"}})).has_value());
}

// Runs only in the death test's child process, so the variables it unsets stay set for the other
// tests. It passes run's result on as the exit code.
void runWithoutDisplay() {
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    char name[] = "kestrova";
    char* argv[] = {name, nullptr};
    std::exit(run(1, argv));
}

TEST(StartUp, WithoutADisplayTheProgramSaysSoAndExitsTwo) {
    // The expected text is matched as a regular expression against the child's stderr, hence the
    // escaped parentheses.
    EXPECT_EXIT(runWithoutDisplay(), ::testing::ExitedWithCode(2),
        "kestrova: no display found \\(set DISPLAY or WAYLAND_DISPLAY, or run it under xvfb-run\\)");
}

TEST(StartUp, FirstEngineCallsAreTheInterfaceCheckThenTheProjectList) {
    const std::string path = logPath("startup");
    // Without this, a log left by an earlier run could be read as this one's.
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
            fake::reset();
            fake::set_call_log_file(path);
            bool shown = false;
            {
                // Torn down before exit so leak checkers see a clean end.
                KestrovaApp app(ShellOptions{QSize(1920, 1200), [] {}});
                shown = app.window() != nullptr;
            }
            std::exit(shown ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> expected = {"ve_ffi_contract_version"};
    std::vector<std::string> names;
    // The callback gets a tag object whose type names the operation; its value is not used.
    ve_ffi::for_each_operation([&](auto id) { names.emplace_back(decltype(id)::type::name); });
    // The checksum calls are expected in name order, whatever order the operations are visited in.
    std::sort(names.begin(), names.end());
    // Fixes the number of operations, so adding or removing one means changing it here. The whole
    // log is then 1 version call, 54 checksums and 1 project list: 56 lines.
    ASSERT_EQ(names.size(), 54u);
    for (const auto& n : names) expected.push_back("ve_ffi_checksum_" + n);
    expected.push_back("ve_ffi_fn_list_projects");
    EXPECT_EQ(readLines(path), expected);
}

// The start has to end the child with 70 by itself. Reaching the exit(0) after the constructor
// would mean that it went on despite the other version.
TEST(StartUp, AnotherContractVersionStopsBeforeTheProjectList) {
    const std::string path = logPath("contract");
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
            fake::reset();
            fake::set_contract_version(27);
            fake::set_call_log_file(path);
            KestrovaApp app(ShellOptions{QSize(1920, 1200), [] {}});
            std::exit(0);
        },
        ::testing::ExitedWithCode(70), "");
    auto lines = readLines(path);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ve_ffi_fn_list_projects"), 0);
    // Stricter than the count above: not even a checksum is asked for once the version differs.
    EXPECT_EQ(lines, std::vector<std::string>{"ve_ffi_contract_version"});
}

TEST(StartUp, ClosingTheWindowWithAnEditorOpenSavesItBeforeTheProcessEnds) {
    const std::string path = logPath("close-editor");
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
            fake::reset();
            fake::set_call_log_file(path);
            ve_ffi::FfiTimeline timeline;
            timeline.name = "A";
            for (int i = 0; i < 3; ++i) {
                // Three clips laid end to end: c0 starts at 0, c1 at 1 and c2 at 2, each 1 long.
                ve_ffi::FfiSaveClip clip;
                clip.id = "c" + std::to_string(i);
                clip.kind = "video";
                clip.start = i;
                clip.duration = 1;
                timeline.clips.push_back(clip);
            }
            answer("load_timeline", timeline);
            {
                KestrovaApp app(ShellOptions{QSize(1920, 1200), [] {}});
                app.show();
                app.root().open(QStringLiteral("A"), QStringLiteral("/p/a"));
                QCoreApplication::processEvents();
                app.window()->close();
                QCoreApplication::processEvents();
            }
            // No wait here: the save thread finishes its work as the process ends.
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto lines = readLines(path);
    // The log is read after the child has ended, so it includes calls made while the process was
    // shutting down. Exactly one save means the close neither lost the timeline nor wrote it
    // twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ve_ffi_fn_save_timeline"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ve_ffi_fn_collab_stop"), 1);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the reset, so that the fake engine is cleared of whatever the check leaves
        // there before the test body starts.
        ve_ffi::ensure_interface();
        fake::reset();
    }
    void TearDown() override { fake::reset(); }
};

TEST_F(Window, OneDarkWindowTitledKestrovaThatKeepsItsMinimumSize) {
    prepareProcess();
    KestrovaApp app(ShellOptions{QSize(1920, 1200), [] {}});
    ASSERT_NE(app.window(), nullptr);
    app.show();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("app.kestrova.Kestrova"));
    EXPECT_EQ(app.window()->title(), QStringLiteral("Kestrova"));
    // The 1920x1200 screen leaves room for the whole default size.
    EXPECT_EQ(app.window()->size(), QSize(1600, 1000));
    app.window()->resize(800, 500);
    QCoreApplication::processEvents();
    // 800x500 was asked for, and both sides come back up to the minimum.
    EXPECT_EQ(app.window()->size(), QSize(960, 600));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window).lightness() < 60, true);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), QColor(217, 217, 217));
    // The empty browser.
    EXPECT_EQ(textOf(findItem(*app.window(), "emptyTitle")), QStringLiteral("No recent projects"));
    EXPECT_TRUE(shown(findItem(*app.window(), "emptyNewButton")));
    // Building, showing and resizing the window together cost one engine operation.
    EXPECT_EQ(operationsCalled(), std::vector<std::string>{"list_projects"});
}

}  // namespace
}  // namespace kestrova::shell
