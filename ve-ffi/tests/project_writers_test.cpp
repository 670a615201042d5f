// One project, several processes: copies of the engine, each a process of its own
// saving through the C entry points, while this process reads the working file as
// a third. One window writes a project at a time; the others are told so, and
// nothing any of them does, killed at any moment, leaves a file that does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../collab_driver/driver_copy.hpp"
#include "ffi_test_support.hpp"
#include "project_test_support.hpp"
#include "support/user_folders.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/session/working_file_lock.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_ffi::test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::temporaries_in;
using namespace std::chrono_literals;

// One copy of the engine in a process of its own, with its own home folder.
struct EngineCopy : kestrova_collab_driver::DriverCopy {
    explicit EngineCopy(const fs::path& home)
        : DriverCopy(kestrova_collab_driver::driver_beside(KESTROVA_REELCORE_PATH), home) {}
};

constexpr std::string_view refusal = "This project is open in another Kestrova window.";

// The save a working file holds: the one name every marker carries, or none when
// the file does not read or mixes two saves.
std::optional<std::string> whole_save_on_disk(const fs::path& folder) {
    auto project = ve_project::read_project_vesk_file(folder / "project.vesk");
    if (!project.has_value() || project->sequences.empty()) return std::nullopt;
    const auto& markers = project->sequences[0].markers;
    if (markers.size() != 8) return std::nullopt;
    for (const auto& m : markers) {
        if (m.name != markers.front().name) return std::nullopt;
    }
    return markers.front().name;
}

// What one copy's "saves" command answered, line by line.
struct SaveTally {
    int saved = 0;
    int refused = 0;
    int last_saved = -1;
    std::vector<std::string> failures;
    bool done = false;

    void take(const std::string& line) {
        if (line == "done") {
            done = true;
        } else if (line.starts_with("saved ")) {
            ++saved;
            last_saved = std::stoi(line.substr(6));
        } else if (line.starts_with("refused ")) {
            ++refused;
        } else {
            failures.push_back(line);
        }
    }
    // Everything the copy has written by now, waiting up to `limit` for each line.
    void drain(EngineCopy& copy, std::chrono::milliseconds limit) {
        while (!done) {
            auto line = copy.line(limit);
            if (!line) return;
            take(*line);
        }
    }
};

Outcome load_here(const std::string& path) { return call_returning(&ve_ffi_fn_load_timeline, arg(path)); }

class ProjectWriters : public ::testing::Test {
protected:
    void TearDown() override { drop_sessions(project.string()); }

    ve_test::TempDir tmp;
    // A new project, as the browser makes it: its store and nothing else yet. (The
    // copies read words: no space in the path.)
    fs::path project = [this] {
        const fs::path folder = tmp.mkdir("shared-project");
        fs::create_directories(folder / ".kestrova");
        return folder;
    }();
};

TEST_F(ProjectWriters, ASecondWindowIsRefusedUntilTheFirstLeavesOrIsKilled) {
    for (const bool killed : {false, true}) {
        EngineCopy first(tmp.path() / "first");
        ASSERT_EQ(first.ask("open " + project.string()), "ok");

        // This process and a third one are both told, by every operation that
        // would open the project.
        auto here = load_here(project.string());
        ASSERT_EQ(here.code, 1);
        EXPECT_EQ(error_of(here), FfiError::io(std::string(refusal)));
        EXPECT_EQ(error_of(call_returning(&ve_ffi_fn_current_timeline, arg(project.string()))).message, refusal);
        EXPECT_EQ(error_of(call_void(&ve_ffi_fn_vc_commit, arg(project.string()), arg("mine"))).message, refusal);
        EXPECT_EQ(error_of(call_returning(&ve_ffi_fn_vc_create_branch, arg(project.string()), arg("idea"), arg("")))
                      .message,
                  refusal);
        EXPECT_FALSE(fs::exists(project / ".kestrova" / "refs" / "heads" / "idea"));
        EngineCopy third(tmp.path() / "third");
        EXPECT_EQ(third.ask("open " + project.string()), "err " + std::string(refusal));

        if (killed) {
            first.kill_now();
        } else {
            EXPECT_EQ(first.leave(), 0);
        }
        auto opened = load_here(project.string());
        ASSERT_EQ(opened.code, 0) << error_of(opened).message;
        // Now this process holds it.
        EXPECT_EQ(third.ask("open " + project.string()), "err " + std::string(refusal));
        drop_sessions(project.string());
        EXPECT_EQ(third.ask("open " + project.string()), "ok");
    }
}

TEST_F(ProjectWriters, TwoSavingWindowsAndAReaderNeverMeetATornFile) {
    const int saves = soak_trials(150, "KESTROVA_SOAK_SAVES");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!stop.load()) {
            if (!fs::exists(project / "project.vesk")) {
                std::this_thread::yield();
                continue;
            }
            if (whole_save_on_disk(project)) {
                ++reads;
            } else if (fs::exists(project / "project.vesk")) {
                torn.push_back("read " + std::to_string(reads.load()));
            }
        }
    });

    EngineCopy a(tmp.path() / "a");
    EngineCopy b(tmp.path() / "b");
    a.send("saves " + project.string() + " a " + std::to_string(saves));
    b.send("saves " + project.string() + " b " + std::to_string(saves));
    SaveTally by_a, by_b;
    by_a.drain(a, 120s);
    by_b.drain(b, 120s);
    ASSERT_TRUE(by_a.done && by_b.done);
    EXPECT_EQ(by_a.failures, std::vector<std::string>{});
    EXPECT_EQ(by_b.failures, std::vector<std::string>{});
    // One of the two holds the project for every save; the other is told so each time.
    EXPECT_EQ(by_a.saved + by_b.saved, saves);
    EXPECT_EQ(by_a.refused + by_b.refused, saves);
    EXPECT_TRUE(by_a.saved == 0 || by_b.saved == 0);
    const bool a_holds = by_a.saved == saves;
    EXPECT_EQ(whole_save_on_disk(project), std::string(a_holds ? "a" : "b") + "-" + std::to_string(saves - 1));

    // Once the holder leaves, the other saves.
    EngineCopy& holder = a_holds ? a : b;
    EngineCopy& other = a_holds ? b : a;
    EXPECT_EQ(holder.leave(), 0);
    other.send("saves " + project.string() + " c " + std::to_string(saves));
    SaveTally after;
    after.drain(other, 120s);
    stop = true;
    reader.join();
    EXPECT_EQ(after.saved, saves);
    EXPECT_EQ(after.failures, std::vector<std::string>{});
    EXPECT_EQ(whole_save_on_disk(project), "c-" + std::to_string(saves - 1));
    EXPECT_EQ(torn, std::vector<std::string>{});
    EXPECT_GT(reads.load(), 0);
    RecordProperty("whole_reads", reads.load());
    EXPECT_EQ(temporaries_in(project), 0u);
}


TEST_F(ProjectWriters, SaversKilledAtAnyMomentLeaveOneOfTheirLastSavesWhole) {
    std::mt19937 random(20240613);
    const int trials = soak_trials(12, "KESTROVA_SOAK_KILL_TRIALS");
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string tag_a = "a" + std::to_string(trial), tag_b = "b" + std::to_string(trial);
        SaveTally by_a, by_b;
        {
            EngineCopy a(tmp.path() / "a");
            EngineCopy b(tmp.path() / "b");
            a.send("saves " + project.string() + " " + tag_a + " 100000");
            b.send("saves " + project.string() + " " + tag_b + " 100000");
            // Killed once one save of this trial has landed, somewhere in the next ones.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (by_a.saved + by_b.saved == 0 && std::chrono::steady_clock::now() < until) {
                if (auto line = a.line(5ms)) by_a.take(*line);
                if (auto line = b.line(5ms)) by_b.take(*line);
            }
            ASSERT_GT(by_a.saved + by_b.saved, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            if (random() % 2) {
                a.kill_now();
                b.kill_now();
            } else {
                b.kill_now();
                a.kill_now();
            }
            // What they wrote before they died is still in the pipes.
            by_a.drain(a, 0ms);
            by_b.drain(b, 0ms);
        }
        EXPECT_EQ(by_a.failures, std::vector<std::string>{});
        EXPECT_EQ(by_b.failures, std::vector<std::string>{});
        ASSERT_TRUE(by_a.saved == 0 || by_b.saved == 0) << "two writers";
        const SaveTally& holder = by_a.saved > 0 ? by_a : by_b;
        const std::string& tag = by_a.saved > 0 ? tag_a : tag_b;
        // The last save acknowledged, or the one after it that landed unacknowledged.
        const auto on_disk = whole_save_on_disk(project);
        ASSERT_TRUE(on_disk.has_value()) << "the project does not open";
        EXPECT_TRUE(*on_disk == tag + "-" + std::to_string(holder.last_saved) ||
                    *on_disk == tag + "-" + std::to_string(holder.last_saved + 1))
            << *on_disk << " after " << holder.last_saved;
        // At most the temporary of the write cut short; the next write sweeps it.
        EXPECT_LE(temporaries_in(project), 1u);
    }
    auto opened = load_here(project.string());
    ASSERT_EQ(opened.code, 0) << error_of(opened).message;
    ASSERT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(project.string()), arg_value(result_of<FfiTimeline>(opened))).code,
              0);
    EXPECT_EQ(temporaries_in(project), 0u);
}

}  // namespace
}  // namespace ve_ffi::test
