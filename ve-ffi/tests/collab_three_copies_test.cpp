// Three copies of the engine, each its own process with its own home folder, in
// one session on loopback: a host and two joiners edit at once and end up with
// the same timeline; each sees the other two; a host that dies drops out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../collab_driver/driver_copy.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path driver_program() { return fs::path(KESTROVA_REELCORE_PATH).parent_path() / "kestrova_collab_driver"; }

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

    // Once the edits stop, the same timeline everywhere. (A save writes the whole
    // timeline its copy read just before, so a marker that arrived in between may
    // be taken out again: the count is not fixed, the agreement is.)
    std::string host_timeline;
    ASSERT_TRUE(eventually(
        [&] {
            host_timeline = host.ok("timeline " + host_dir.string());
            return !host_timeline.starts_with("0 ") && ann.ok("timeline " + joiner_dirs[0].string()) == host_timeline &&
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

}  // namespace
