// delete_project and save_timeline against folders that are not what they seem:
// a home holding a manifest-named file, paths ending in "/.", links, the user's
// own folders. Everything runs in a sandboxed home.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "ve_ffi/project_folder.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_test/scoped_env.hpp"

namespace ve_ffi::project_deletion_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::read_file;
using ve_project::testing::write_file;
using test::arg;
using test::call_void;
using test::error_of;

// A home with files of its own, every per-user folder inside it, in a folder of
// the test's own (so that even the home's parent is the sandbox's).
class SandboxedHome {
public:
    // The environment points into the sandbox before the body writes the first file. The data and
    // config folders get no value of their own, so they fall back to their usual places under
    // HOME, where own_files() puts something to lose.
    SandboxedHome()
        : home_(root_.mkdir("u")),
          home_env_("HOME", home_.string()),
          data_("XDG_DATA_HOME", std::nullopt),
          config_("XDG_CONFIG_HOME", std::nullopt),
          cache_("XDG_CACHE_HOME", (home_ / ".cache").string()),
          state_("XDG_STATE_HOME", (home_ / ".local/state").string()),
          runtime_("XDG_RUNTIME_DIR", (home_ / "run").string()) {
        for (const auto& [file, text] : own_files()) write_file(home() / file, text);
    }
    const fs::path& home() const { return home_; }
    const fs::path& root() const { return root_.path(); }

    // What the user keeps there, which must all survive every case.
    static std::vector<std::pair<std::string, std::string>> own_files() {
        // Wedding.kestrova has a manifest's extension but not its content, so a check by name
        // alone would take the home for a project. The other files lie in ordinary folders and in
        // the per-user ones, including the runtime folder.
        return {{"notes.txt", "mine"},
                {"Wedding.kestrova", "a file named like a manifest"},
                {"Videos/holiday.mov", "footage"},
                {"Documents/letter.txt", "dear"},
                {".config/app.conf", "x=1"},
                {".local/share/other-app/data", "d"},
                {"run/socket-ish", "s"}};
    }
    void expect_own_files_kept() const {
        // Compares the contents, so a file that was overwritten fails just like one that was
        // removed.
        for (const auto& [file, text] : own_files()) EXPECT_EQ(read_file(home() / file), text) << file;
    }

private:
    // Members are initialised in the order declared here: home_ is made inside root_, and the
    // variables are set from home_. Moving root_ or home_ down would use them before they exist.
    ve_test::TempDir root_;
    fs::path home_;
    ve_test::ScopedEnv home_env_;
    ve_test::ScopedEnv data_;
    ve_test::ScopedEnv config_;
    ve_test::ScopedEnv cache_;
    ve_test::ScopedEnv state_;
    ve_test::ScopedEnv runtime_;
};

FfiTimeline one_marker() {
    FfiTimeline t;
    t.name = "T";
    t.markers.push_back(FfiMarker{"m1", 1.0, "Cut", "#F97316"});
    return t;
}

test::Outcome save(const std::string& path) {
    // Named so that it lives until the call has returned; an unnamed temporary would be gone
    // before it.
    test::ForgetSessions forget{path};
    return call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(one_marker()));
}

// The path is passed on as written, since a trailing "/." or "/" is part of what the cases test.
test::Outcome remove(const std::string& path) { return call_void(&ve_ffi_fn_delete_project, arg(path)); }

// The cases share one home and run in order. Some leave a project or link for the next, and others
// must clear away what they made, so they can't be reordered freely.
TEST(ProjectDeletion, NothingButTheIntendedProjectIsEverRemoved) {
    SandboxedHome sandbox;
    const fs::path home = sandbox.home();
    // A bystander that no case may harm. Its HEAD is checked after each deletion, and one case
    // passes its parent folder as the path.
    const std::string kept = test::created_project("Kept");
    ve_test::TempDir other;

    struct Case {
        const char* what;
        std::function<std::string()> arrange;  // the path handed to delete_project
        std::string error;                      // empty: the call succeeds
        std::function<void()> check;
    };
    // Set by arrange and read by check, both of which hold them by reference. The expected errors
    // are built together with the table, before any arrange runs, so they can use only paths known
    // by then.
    std::string gone;
    fs::path link;
    const std::vector<Case> cases = {
        {"the home holding Wedding.kestrova", [&] { return home.string(); }, "Not a project folder: " + home.string(),
         [] {}},
        {"the home after save_timeline",
         [&] {
             // Saving must refuse and leave neither a project file nor a .kestrova folder. The
             // deletion that follows then still reports "Not a project folder", which shows that
             // the refused save left no mark.
             auto saved = save(home.string());
             EXPECT_EQ(saved.code, 1);
             EXPECT_EQ(error_of(saved).message,
                       "Refusing to make " + home.string() + " a project: it is or holds the user folder " +
                           home.string());
             EXPECT_FALSE(fs::exists(home / "project.vesk"));
             EXPECT_FALSE(fs::exists(home / ".kestrova"));
             return home.string();
         },
         "Not a project folder: " + home.string(), [] {}},
        {"the home made a project by hand",
         [&] {
             // Creating the project through the store gets round the refusal in save_timeline, so
             // the home really is a project and only the rule on user folders can stop the
             // deletion. The message repeats the path with its "/." but names the home without it.
             // The check then removes the marks, because later cases expect the home to be no
             // project.
             EXPECT_TRUE(ve_project::ProjectStore::create(home, "Home").has_value());
             return home.string() + "/.";
         },
         "Refusing to delete " + home.string() + "/.: it is or holds the user folder " + home.string(),
         [&] { fs::remove_all(home / ".kestrova"); fs::remove(home / "Home.kestrova"); }},
        {"a settings folder made a project",
         [&] {
             // A per-user folder is protected in its own right, so the message names .config on
             // both sides and not the home around it.
             EXPECT_TRUE(ve_project::ProjectStore::create(home / ".config", "Cfg").has_value());
             return (home / ".config").string();
         },
         "Refusing to delete " + (home / ".config").string() + ": it is or holds the user folder " +
             (home / ".config").string(),
         [&] { fs::remove_all(home / ".config/.kestrova"); fs::remove(home / ".config/Cfg.kestrova"); }},
        {"a folder holding the home",
         [&] {
             // The root is no user folder itself but holds the home, which is what the message
             // names. The marks have to go afterwards, since the next case reaches this same
             // folder as "<home>/.." and expects it to be no project.
             EXPECT_TRUE(ve_project::ProjectStore::create(sandbox.root(), "Outer").has_value());
             return sandbox.root().string();
         },
         "Refusing to delete " + sandbox.root().string() + ": it is or holds the user folder " + home.string(),
         [&] { fs::remove_all(sandbox.root() / ".kestrova"); fs::remove(sandbox.root() / "Outer.kestrova"); }},
        {"<home>/..", [&] { return home.string() + "/.."; }, "Not a project folder: " + home.string() + "/..", [] {}},
        {"the root", [] { return std::string("/"); }, "Not a project folder: /", [] {}},
        {"<project>/.",
         [&] {
             gone = test::created_project("Gone");
             return gone + "/.";
         },
         "",
         [&] {
             // A trailing "/." must not stop the deletion or turn it on the parent: the project
             // folder goes and the folder around it stays.
             EXPECT_FALSE(fs::exists(gone));
             EXPECT_TRUE(fs::is_directory(fs::path(gone).parent_path()));
         }},
        {"<link>/.",
         [&] {
             // This project outlives its case on purpose; the next case makes a second link to it.
             gone = test::created_project("Linked");
             link = other.path() / "link";
             fs::create_directory_symlink(gone, link);
             return link.string() + "/.";
         },
         "",
         [&] {
             // symlink_status looks at the link and not at its target. The link has to be gone,
             // while the project, reached by its real path, still has its HEAD.
             EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
             EXPECT_TRUE(fs::exists(fs::path(gone) / ".kestrova/HEAD"));
         }},
        {"a link to a project",
         [&] {
             // Still the project "Linked" from the case before, this time without "/." at the end
             // of the link's path.
             link = other.path() / "plain-link";
             fs::create_directory_symlink(gone, link);
             return link.string();
         },
         "",
         [&] {
             EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
             EXPECT_TRUE(fs::exists(fs::path(gone) / ".kestrova/HEAD"));
         }},
        {"a link to the home",
         [&] {
             // The home has no project marks at this point, so the link is refused as no project.
             // The link must stay too, unlike the links to a real project above.
             link = other.path() / "home-link";
             fs::create_directory_symlink(home, link);
             return link.string() + "/";
         },
         "Not a project folder: " + (other.path() / "home-link/").string(),
         [&] { EXPECT_TRUE(fs::exists(fs::symlink_status(link))); }},
        {"<project>/..", [&] { return kept + "/.."; }, "Not a project folder: " + kept + "/..", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders are set up only now, so each case starts from what the earlier checks left
        // behind.
        const std::string path = c.arrange();
        auto out = remove(path);
        if (c.error.empty()) {
            EXPECT_EQ(out.code, 0) << error_of(out).message;
        } else {
            EXPECT_EQ(out.code, 1);
            EXPECT_EQ(error_of(out).message, c.error);
        }
        // Runs even after a failed expectation, since EXPECT doesn't leave the loop. The clean-up
        // inside it is needed by the cases that follow.
        c.check();
        sandbox.expect_own_files_kept();
        EXPECT_TRUE(fs::exists(fs::path(kept) / ".kestrova/HEAD"));
    }
}

// save_timeline into an existing folder that is no project makes it one, the way
// create_project does, and keeps what the folder held.
TEST(ProjectDeletion, SavingIntoAPlainFolderMakesItAProject) {
    SandboxedHome sandbox;
    ve_test::TempDir other;
    const fs::path folder = other.mkdir("Trip");
    // A file that is there before the save, to show that turning the folder into a project leaves
    // its contents alone.
    write_file(folder / "clip.mov", "footage");
    auto saved = save(folder.string());
    ASSERT_EQ(saved.code, 0) << error_of(saved).message;
    EXPECT_TRUE(ve_ffi::is_project_folder(folder));
    auto store = ve_project::ProjectStore::open(folder);
    ASSERT_TRUE(store.has_value()) << store.error();
    // The folder had no manifest, so the project's name comes from the folder's name.
    EXPECT_EQ(store->manifest.name, "Trip");
    EXPECT_EQ(read_file(folder / "clip.mov"), "footage");

    // A folder with a manifest of its own keeps it.
    const fs::path named = other.mkdir("Named");
    // The name differs from the folder's, so the result tells a kept manifest from a newly made
    // one, which would say "Named".
    ASSERT_TRUE(ve_project::write_manifest(ve_project::ProjectManifest::create("My Film"), named).has_value());
    ASSERT_EQ(save(named.string()).code, 0);
    EXPECT_EQ(ve_project::ProjectStore::open(named)->manifest.name, "My Film");

    // A missing folder stays missing: a deleted project is not brought back.
    const fs::path missing = other.path() / "missing";
    // Both halves matter: the call reports the failure with code 1, and it doesn't create the
    // folder on the way.
    EXPECT_EQ(save(missing.string()).code, 1);
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace ve_ffi::project_deletion_test
