// Three copies of the engine, each its own process with its own home folder, in
// one session on loopback: a host and two joiners edit at once and end up with
// the same timeline, holding every edit; saves made from a timeline read before a
// peer's edit arrived keep that edit; each sees the other two; a host that dies
// drops out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../collab_driver/driver_copy.hpp"
#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path driver_program() { return kestrova_collab_driver::driver_beside(KESTROVA_REELCORE_PATH); }

// One copy of the engine in a driver process of its own.
class Copy : public kestrova_collab_driver::DriverCopy {
public:
    explicit Copy(const fs::path& home) : DriverCopy(driver_program(), home) {}
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST(CollabThreeCopies, EditsConvergePresenceIsSharedAndADeadHostDropsOut) {
    ve_test::TempDir tmp;
    const fs::path host_dir = tmp.path() / "host" / "project";
    Copy host(tmp.path() / "host");
    Copy ann(tmp.path() / "ann");
    Copy bob(tmp.path() / "bob");

    // The host's project is saved once; each joiner starts from a copy of it.
    fs::create_directories(host_dir);
    host.ok("edits " + host_dir.string() + " seed 1");
    std::vector<fs::path> joiner_dirs = {tmp.path() / "ann" / "project", tmp.path() / "bob" / "project"};
    for (const auto& d : joiner_dirs) {
        fs::create_directories(d);
        fs::copy_file(host_dir / "project.vesk", d / "project.vesk");
    }

    const std::string code = host.ok("start " + host_dir.string());
    ann.ok("join " + code + " " + joiner_dirs[0].string());
    bob.ok("join " + code + " " + joiner_dirs[1].string());
    host.ok("name host");
    ann.ok("name ann");
    bob.ok("name bob");

    // Fifty edits on each copy at the same time.
    auto h = std::async(std::launch::async, [&] { return host.ok("edits " + host_dir.string() + " h 50", 300s); });
    auto a = std::async(std::launch::async, [&] { return ann.ok("edits " + joiner_dirs[0].string() + " a 50", 300s); });
    auto b = std::async(std::launch::async, [&] { return bob.ok("edits " + joiner_dirs[1].string() + " b 50", 300s); });
    h.get();
    a.get();
    b.get();

    // Once the edits stop, the same timeline everywhere, with every marker: a save
    // merges what its copy added into what peers added meanwhile.
    std::string host_timeline;
    ASSERT_TRUE(eventually(
        [&] {
            host_timeline = host.ok("timeline " + host_dir.string());
            return host_timeline.starts_with("151 ") && ann.ok("timeline " + joiner_dirs[0].string()) == host_timeline &&
                   bob.ok("timeline " + joiner_dirs[1].string()) == host_timeline;
        },
        120s))
        << host_timeline;

    ASSERT_TRUE(eventually([&] { return host.ok("presence") == "ann bob"; }, 60s));
    ASSERT_TRUE(eventually([&] { return ann.ok("presence") == "bob host"; }, 60s));
    ASSERT_TRUE(eventually([&] { return bob.ok("presence") == "ann host"; }, 60s));

    // The host dies: its presence ages out on both joiners.
    host.kill_now();
    ASSERT_TRUE(eventually([&] { return ann.ok("presence").find("host") == std::string::npos; }, 60s));
    ASSERT_TRUE(eventually([&] { return bob.ok("presence").find("host") == std::string::npos; }, 60s));
    ann.ok("stop", 30s);
    bob.ok("stop", 30s);
    EXPECT_EQ(ann.ok("info"), "offline");
}

// The project in a copy's working file, or none while it cannot be read.
std::optional<ve_core::Project> on_disk(const fs::path& folder) {
    auto p = ve_project::read_project_vesk_file(folder / "project.vesk");
    if (!p.has_value()) return std::nullopt;
    return std::move(*p);
}

std::vector<std::string> marker_names(const ve_core::Project& p) {
    std::vector<std::string> names;
    for (const auto& m : p.sequences.at(p.active_sequence_index).markers) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CollabThreeCopies, SavesFromTimelinesReadBeforeAPeersEditKeepThatEdit) {
    ve_test::TempDir tmp;
    const std::vector<std::string> names = {"host", "ann", "bob"};
    std::vector<std::unique_ptr<Copy>> copies;
    std::vector<fs::path> dirs;
    for (const auto& n : names) {
        copies.push_back(std::make_unique<Copy>(tmp.path() / n));
        dirs.push_back(tmp.path() / n / "project");
        fs::create_directories(dirs.back());
    }
    // One marker and three clips everyone shares; each copy moves its own clip.
    copies[0]->ok("edits " + dirs[0].string() + " seed 1");
    copies[0]->ok("seed " + dirs[0].string() + " 3");
    const std::string code = copies[0]->ok("start " + dirs[0].string());
    copies[1]->ok("join " + code + " " + dirs[1].string());
    copies[2]->ok("join " + code + " " + dirs[2].string());
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(eventually([&] { return copies[k]->ok("clips " + dirs[k].string()) == "S0=0 S1=10 S2=20"; }, 60s))
            << names[k];
    }

    // Each round every copy reads, then the three save one after the other: the
    // second and third save from a timeline read before the edits before them
    // reached their copy, as an editor's save follows its read by up to 600 ms.
    constexpr int rounds = 20;
    auto start_of = [](int round, std::size_t k) { return 100.0 * (round + 1) + static_cast<double>(k); };
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < 3; ++k) copies[k]->ok("read " + dirs[k].string());
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string mark = names[k] + "-" + std::to_string(r);
            copies[k]->ok("mark " + mark);
            copies[k]->ok(fmt::format("move S{} {}", k, start_of(r, k)));
            copies[k]->ok("save " + dirs[k].string());
            if (k == 2) continue;
            // The next saver's document holds this edit before it saves its stale read.
            const fs::path next = dirs[k + 1];
            ASSERT_TRUE(eventually(
                [&] {
                    auto p = on_disk(next);
                    if (!p) return false;
                    const auto got = marker_names(*p);
                    return std::find(got.begin(), got.end(), mark) != got.end();
                },
                60s))
                << mark << " never reached " << names[k + 1];
        }
    }

    // Every marker and every copy's last move, on every copy and on every disk.
    std::vector<std::string> expected = {"seed-0"};
    for (const auto& n : names) {
        for (int r = 0; r < rounds; ++r) expected.push_back(n + "-" + std::to_string(r));
    }
    std::sort(expected.begin(), expected.end());
    const std::string clips = fmt::format("S0={} S1={} S2={}", start_of(rounds - 1, 0), start_of(rounds - 1, 1),
                                          start_of(rounds - 1, 2));
    for (std::size_t k = 0; k < 3; ++k) {
        std::string seen;
        ASSERT_TRUE(eventually(
            [&] {
                seen = copies[k]->ok("clips " + dirs[k].string());
                auto p = on_disk(dirs[k]);
                return seen == clips && p && marker_names(*p) == expected &&
                       copies[k]->ok("timeline " + dirs[k].string()).starts_with("61 ");
            },
            120s))
            << names[k] << ": " << seen;
    }
    const std::string digest = copies[0]->ok("timeline " + dirs[0].string());
    EXPECT_EQ(copies[1]->ok("timeline " + dirs[1].string()), digest);
    EXPECT_EQ(copies[2]->ok("timeline " + dirs[2].string()), digest);
    for (std::size_t k = 1; k < 3; ++k) copies[k]->ok("stop", 30s);
}

}  // namespace
