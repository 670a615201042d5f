/*
 * Checks the browser's plain functions: the project filter and sort, the dialog specs, the
 * friendly join errors and the relative times. Most tests run a table of inputs with the exact
 * output expected, and name the failing input in the message. None of them needs a window, and
 * time is passed in as a number or a manual clock, so results do not depend on the day.
 */
#include "shell/browser/friendly_join_error.hpp"
#include "shell/browser/modal.hpp"
#include "shell/browser/relative_time.hpp"
#include "shell/browser/visible_projects.hpp"
#include "support/engine_script.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::shell::browser {
namespace {

using test::project;

// Paths identify the results because names repeat in the lists below.
std::vector<std::string> pathsOf(const std::vector<ProjectRef>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.path);
    return out;
}

// The list order is what SortBy::recent must keep. Two projects share the name "Demo", the
// accented name uses the single-character form of its last letter, and "Notes" has "demo" in its
// path only, so a search that looked at paths would show up.
const std::vector<ProjectRef> sixProjects = {
    project("Demo", "/p/1"), project("apple", "/p/2"),         project("Banana", "/p/3"),
    project("Demo", "/p/4"), project("Caf\xC3\xA9", "/p/5"), project("Notes", "/tmp/demo/6"),
};

TEST(VisibleProjects, SearchTrimsAndIgnoresCaseAndAccentsFormButNeverPaths) {
    struct Case {
        const char* search;
        SortBy sort;
        std::vector<std::string> paths;
    };
    const std::vector<std::string> all = {"/p/1", "/p/2", "/p/3", "/p/4", "/p/5", "/tmp/demo/6"};
    // One accented row searches with a plain e plus a combining accent, the other with a capital
    // accented letter; both must find /p/5. Sorted by name, case is ignored: apple, Banana, Café,
    // the two Demos in list order, then Notes.
    const Case cases[] = {
        {"", SortBy::recent, all},
        {"   ", SortBy::recent, all},
        {"DEM", SortBy::recent, {"/p/1", "/p/4"}},
        {" dem ", SortBy::recent, {"/p/1", "/p/4"}},
        {"\tdem\t", SortBy::recent, {"/p/1", "/p/4"}},
        {"dem\n", SortBy::recent, {}},  // a line break is not trimmed from a search
        {"tmp", SortBy::recent, {}},
        {"cafe\xCC\x81", SortBy::recent, {"/p/5"}},
        {"CAF\xC3\x89", SortBy::recent, {"/p/5"}},
        {"", SortBy::name, {"/p/2", "/p/3", "/p/5", "/p/1", "/p/4", "/tmp/demo/6"}},
        {"a", SortBy::name, {"/p/2", "/p/3", "/p/5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathsOf(visibleProjects(sixProjects, c.search, c.sort)), c.paths) << c.search;
    }
}

TEST(VisibleProjects, NameOrderIsStableForEqualNames) {
    // Ignoring case there are two pairs of equal names. "A" and "a" come first in input order, /2
    // then /3, followed by "b" and "B", /1 then /4.
    std::vector<ProjectRef> list = {project("b", "/1"), project("A", "/2"), project("a", "/3"), project("B", "/4")};
    EXPECT_EQ(pathsOf(visibleProjects(list, "", SortBy::name)), (std::vector<std::string>{"/2", "/3", "/1", "/4"}));
}

TEST(ModalSpec, FourDialogs) {
    // Passing the folder in keeps the expected subtitle the same on every machine.
    const std::string root = "~/Videos/Kestrova";
    EXPECT_EQ(modalSpec(Modal::newProject(), root),
              (ModalSpec{"folder.badge.plus", "New Project", "Creates a project in ~/Videos/Kestrova.", "Project name",
                         "Create", uikit::BtnKind::Primary, true, false, ModalAction::create}));
    EXPECT_EQ(modalSpec(Modal::renameProject("/p", "Trip"), root),
              (ModalSpec{"pencil", "Rename Project", "Give this project a new name.", "New name", "Rename",
                         uikit::BtnKind::Primary, true, false, ModalAction::rename}));
    // Delete is the odd one out: its placeholder is empty, its button is the Danger kind and both
    // flags are the reverse of the other three. The target's name appears in the subtitle in curly
    // quotes.
    EXPECT_EQ(modalSpec(Modal::deleteProject("/p", "Trip"), root),
              (ModalSpec{"trash", "Delete Project",
                         "\xE2\x80\x9CTrip\xE2\x80\x9D will be permanently removed from disk. This can\xE2\x80\x99t be undone.",
                         "", "Delete", uikit::BtnKind::Danger, false, true, ModalAction::remove}));
    EXPECT_EQ(modalSpec(Modal::joinSession(), root),
              (ModalSpec{"link", "Join Session", "Enter a collaboration code to join a live session.", "Session code",
                         "Join", uikit::BtnKind::Primary, true, false, ModalAction::join}));
}

TEST(ModalSpec, NewProjectNamesThisMachinesProjectsFolder) {
    // The tests' home is a fresh folder without a user-dirs file.
    EXPECT_EQ(modalSpec(Modal::newProject()).subtitle, "Creates a project in ~/Videos/Kestrova.");
}

// WelcomeModel::setModal ignores a modal equal to the open one, so this equality decides whether
// the dialog changes. The same path with another name must count as different.
TEST(ModalSpec, DialogsCompareByKindAndForRenameAndDeleteByTarget) {
    EXPECT_EQ(Modal::renameProject("/a", "A"), Modal::renameProject("/a", "A"));
    EXPECT_NE(Modal::renameProject("/a", "A"), Modal::renameProject("/a", "B"));
    EXPECT_NE(Modal::renameProject("/a", "A"), Modal::deleteProject("/a", "A"));
    EXPECT_EQ(Modal::newProject(), Modal::newProject());
}

// Checks which sentence the user sees for an engine error. Several errors contain words of more
// than one group, so the table also fixes which group wins.
TEST(FriendlyJoinError, MessagesByWordsInTheError) {
    using ve_ffi::FfiError;
    const std::string notFound = "Couldn't find that session \xE2\x80\x94 double-check the code and that the host is online.";
    const std::string timedOut = "Joining timed out \xE2\x80\x94 the host may be offline. Try again.";
    const std::string signIn = "Please sign in first, then join the session.";
    const std::string other = "Couldn't join the session \xE2\x80\x94 check the code and try again.";
    const std::string full = "That session is full \xE2\x80\x94 ask the host to make room, then try again.";
    const std::string unreachable =
        "Couldn't reach the host \xE2\x80\x94 the session may have ended, or the network is blocking it. Try again.";
    struct Case {
        FfiError error;
        std::string message;
    };
    // "timed out: not found" must read as not found, while "session timed out" is a timeout, so
    // the word "session" alone decides nothing. A parse error counts as a wrong code whatever its
    // text. Both the full session and the unreachable host begin with "Connection failed", and the
    // words after it tell them apart. "not available" and an empty text fall through to the
    // general sentence.
    const Case cases[] = {
        {FfiError::Io("Session not found"), notFound},
        {FfiError::Parse("decode"), notFound},
        {FfiError::Io("Invalid code"), notFound},
        {FfiError::Io("timed out: not found"), notFound},
        {FfiError::Io("session timed out"), timedOut},
        {FfiError::Io("TIMEOUT"), timedOut},
        {FfiError::Io("Sign in to use AI \xE2\x80\x94 open Settings and choose Sign in."), signIn},
        {FfiError::Io("Your session expired. Open Settings and sign in again."), signIn},
        {FfiError::Io("Connection failed: session full (the host has room for 16 collaborators)"), full},
        // A handshake that failed is no reason to doubt the code.
        {FfiError::Io("Connection failed: dial failed: 127.0.0.1:4000: handshake failed: End of file"), unreachable},
        {FfiError::Io("Connection failed: connection closed by peer: endpoint closed"), unreachable},
        {FfiError::Io("not available"), other},
        {FfiError::Io(""), other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(friendlyJoinError(ve_ffi::CallError(c.error)), c.message) << c.error.message;
    }
}

TEST(RelativeTime, ShortEnglishWords) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        std::int64_t t;
        const char* text;
    };
    // Rows sit on or near the unit borders. 359 seconds is still 5 minutes because the rest is
    // dropped, 14 days become 2 weeks, 60 days 2 months of 30 days, and 800 days 2 years of 365.
    // The last row is the largest time there is and must not overflow.
    const Case cases[] = {
        {0, "just now"},
        {-5, "just now"},
        {now, "0 sec. ago"},
        {now - 1, "1 sec. ago"},
        {now - 30, "30 sec. ago"},
        {now - 300, "5 min. ago"},
        {now - 359, "5 min. ago"},
        {now - 7'200, "2 hr. ago"},
        {now - 86'400, "1 day ago"},
        {now - 3 * 86'400, "3 days ago"},
        {now - 14 * 86'400, "2 wk. ago"},
        {now - 60 * 86'400, "2 mo. ago"},
        {now - 800 * 86'400, "2 yr. ago"},
        {now + 300, "in 5 min."},
        {now + 86'400, "in 1 day"},
        {now + 2 * 86'400, "in 2 days"},
        {std::numeric_limits<std::int64_t>::max(), "in 292471208623 yr."},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeTime(c.t, now), c.text) << c.t;
    // The distance here is 2^63 + 1 seconds, too large for a signed value, so this takes the
    // overflow branch. Divided by 31,536,000 seconds a year it gives the count shown.
    EXPECT_EQ(relativeTime(1, std::numeric_limits<std::int64_t>::min()), "in 292471208677 yr.");
}

TEST(RelativeTime, ReadsTheInjectedClock) {
    // The manual clock stands at the given second, so 120 seconds earlier is exactly 2 minutes.
    ve_core::ManualWallClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(relativeTime(1'700'000'000 - 120, clock), "2 min. ago");
}

}  // namespace
}  // namespace kestrova::shell::browser
