// Many copies of the engine, each its own process with its own home folder, in
// one session on loopback: presence from sixteen joiners at the application's
// rate does not hold up a joiner's edit, a seventeenth joiner is turned away as
// "session full" at once, idle connections on the host's port lock nobody out,
// and joiners learn that the host left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../collab_driver/driver_copy.hpp"
#include "idle_connections.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path driver_program() { return kestrova_collab_driver::driver_beside(KESTROVA_REELCORE_PATH); }

class Copy : public kestrova_collab_driver::DriverCopy {
public:
    explicit Copy(const fs::path& home) : DriverCopy(driver_program(), home) {}
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The marker count of a copy's live timeline ("timeline" answers the count first).
int markers(Copy& copy, const fs::path& project) { return std::stoi(copy.ok("timeline " + project.string())); }

// How many peers the copy's presence poll lists.
std::size_t listed(Copy& copy) {
    std::istringstream names(copy.ok("presence"));
    std::size_t n = 0;
    for (std::string name; names >> name;) ++n;
    return n;
}

// A host on its own saved project, and its session code.
struct Hosted {
    std::unique_ptr<Copy> copy;
    fs::path project;
    std::string code;
};

Hosted host_session(const fs::path& root) {
    Hosted h{std::make_unique<Copy>(root / "host"), root / "host" / "project", {}};
    fs::create_directories(h.project);
    h.copy->ok("edits " + h.project.string() + " seed 1");
    h.code = h.copy->ok("start " + h.project.string());
    h.copy->ok("name host");
    return h;
}

fs::path joiner_project(const fs::path& root, const std::string& name) {
    fs::path p = root / name / "project";
    fs::create_directories(p);
    return p;
}

TEST(CollabManyCopies, SixteenJoinersWithPresenceStillCarryAnEditAndASeventeenthIsTurnedAway) {
    ve_test::TempDir tmp;
    Hosted host = host_session(tmp.path());

    constexpr int joiners = 16;
    std::vector<std::unique_ptr<Copy>> copies;
    std::vector<fs::path> projects;
    for (int i = 0; i < joiners; ++i) {
        const std::string name = "j" + std::to_string(i);
        copies.push_back(std::make_unique<Copy>(tmp.path() / name));
        projects.push_back(joiner_project(tmp.path(), name));
    }
    std::vector<std::future<std::string>> joins;
    for (int i = 0; i < joiners; ++i) {
        joins.push_back(std::async(std::launch::async, [&, i] {
            return copies[i]->ask("join " + host.code + " " + projects[i].string(), 180s);
        }));
    }
    for (auto& j : joins) ASSERT_EQ(j.get(), "ok");
    // Every joiner publishes a moving playhead ten times a second, as a playing editor does.
    for (int i = 0; i < joiners; ++i) {
        copies[i]->ok("name j" + std::to_string(i));
        copies[i]->ok("playing on");
    }
    ASSERT_TRUE(eventually([&] { return listed(*host.copy) == joiners; }, 60s));
    ASSERT_TRUE(eventually([&] { return listed(*copies[5]) == joiners; }, 60s));  // the host and fifteen others

    // One joiner's edit reaches the host while all that presence flows.
    const int before = markers(*host.copy, host.project);
    copies[7]->ok("edits " + projects[7].string() + " late 1");
    EXPECT_TRUE(eventually([&] { return markers(*host.copy, host.project) == before + 1; }, 5s));
    // And from the host to the others.
    EXPECT_TRUE(eventually([&] { return markers(*copies[12], projects[12]) == before + 1; }, 20s));

    // The seventeenth is told at once that there is no room.
    Copy extra(tmp.path() / "extra");
    const auto asked = Clock::now();
    const std::string refused = extra.ask("join " + host.code + " " + joiner_project(tmp.path(), "extra").string(), 90s);
    EXPECT_LT(Clock::now() - asked, 5s);
    EXPECT_TRUE(refused.starts_with("err ")) << refused;
    EXPECT_NE(refused.find("session full"), std::string::npos) << refused;
    EXPECT_EQ(extra.ok("info"), "offline");
    EXPECT_EQ(listed(*host.copy), static_cast<std::size_t>(joiners));
}

using ve_ffi::test::IdleConnections;

TEST(CollabManyCopies, IdleConnectionsLockNobodyOutAndJoinersLearnThatTheHostLeft) {
    ve_test::TempDir tmp;
    Hosted host = host_session(tmp.path());
    auto ticket = ve_collab::decode_session_code(host.code);
    ASSERT_TRUE(ticket.has_value());
    ASSERT_FALSE(ticket->direct_addresses.empty());

    IdleConnections idle(ticket->direct_addresses.front().port(), 100);
    ASSERT_EQ(idle.size(), 100u);
    Copy ann(tmp.path() / "ann");
    Copy bob(tmp.path() / "bob");
    const fs::path ann_project = joiner_project(tmp.path(), "ann");
    EXPECT_EQ(ann.ask("join " + host.code + " " + ann_project.string(), 90s), "ok");
    EXPECT_EQ(bob.ask("join " + host.code + " " + joiner_project(tmp.path(), "bob").string(), 90s), "ok");
    EXPECT_EQ(ann.ok("info"), "active");
    EXPECT_EQ(markers(ann, ann_project), 1);

    // The host leaves: both joiners' sessions show as ended within seconds.
    host.copy->ok("stop");
    EXPECT_TRUE(eventually([&] { return ann.ok("info") == "closed" && bob.ok("info") == "closed"; }, 5s));
    ann.ok("stop");
    EXPECT_EQ(ann.ok("info"), "offline");
}

}  // namespace
