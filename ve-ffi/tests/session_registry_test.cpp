/*
 * Exercises the process-wide table of open project sessions, both directly and through the C entry
 * points that look sessions up in it. The in-process tests work on folders under a temporary
 * directory: a session is opened with ensure_session, followed through saving, replacement or
 * dropping, and checked both in memory and on disk. The two death tests run in a child process,
 * because they examine state that lasts for the whole process, and the child reports back only
 * through its exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ffi_test_support.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_ffi/testing/body_override.hpp"
#include "ve_test/temp_dir.hpp"
#include "vesk/primitives/fatal.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;

// The registry is process-wide: each test works on its own folders and drops them.
struct Dropper {
    std::string path;
    // Tests declare their Dropper after the TempDir, so this runs first and the session is let go
    // before the temporary folder. It also runs when an ASSERT leaves the test early.
    ~Dropper() {
        drop_sessions(path);
    }
};

TEST(SessionRegistry, EverySpellingOfAFolderNamesOneSession) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "p" / "a").string();
    fs::create_directories(a);
    fs::create_directory_symlink(a, tmp.path() / "link");
    Dropper drop{a};
    // p/b is never created, so the ".." spelling must resolve although one of its components does
    // not exist. The link spellings lead to the folder only by following the symlink.
    const std::string spellings[] = {a, a + "/", a + "//", a + "/.", (tmp.path() / "p" / "b" / ".." / "a").string(),
                                     (tmp.path() / "link").string(), (tmp.path() / "link").string() + "/"};
    auto first = ensure_session(a);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    for (const std::string& spelling : spellings) {
        auto same = ensure_session(spelling);
        ASSERT_TRUE(same.has_value()) << spelling;
        // Pointers are compared, not contents: a second session on the same folder could hold
        // equal data and still be wrong.
        EXPECT_EQ(same->get(), first->get()) << spelling;
        EXPECT_EQ(find_session(spelling).get(), first->get()) << spelling;
    }

    // A save through one spelling is what every other spelling reads.
    ve_ffi::test::Outcome saved_before = test::call_returning(&ve_ffi_fn_current_timeline, test::arg(a + "/"));
    ASSERT_EQ(saved_before.code, 0);
    auto timeline = test::result_of<FfiTimeline>(saved_before);
    timeline.markers.push_back(FfiMarker{"m1", 1.0, "one session", "#F97316"});
    // Read through "a/" and saved through the link, so the reads below see the marker only if the
    // spellings share one session.
    ASSERT_EQ(test::call_void(&ve_ffi_fn_save_timeline, test::arg((tmp.path() / "link").string()),
                              test::arg_value(timeline)).code,
              0);
    for (const std::string& spelling : spellings) {
        auto read = test::call_returning(&ve_ffi_fn_current_timeline, test::arg(spelling));
        ASSERT_EQ(read.code, 0) << spelling;
        // at(0) throws when there is no marker, so a lost save fails the test instead of reading
        // past the end.
        EXPECT_EQ(test::result_of<FfiTimeline>(read).markers.at(0).name, "one session") << spelling;
    }

    // Dropped by any spelling, for all of them, its file closed.
    drop_sessions((tmp.path() / "link").string() + "/");
    for (const std::string& spelling : spellings) EXPECT_EQ(find_session(spelling), nullptr) << spelling;
    // The test's own handle keeps the session object alive after the drop. Its project can still
    // be read, but saving is refused because the session is closed.
    auto p = (*first)->project();
    ASSERT_TRUE(p.has_value());
    auto refused = (*first)->save_project(*p);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "write project.vesk: the project was closed");
}

TEST(SessionRegistry, AReplacedSessionIsClosedAndWhatItQueuedIsNeverWritten) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    Dropper drop{a};
    fs::create_directories(a);
    auto old = ensure_session(a);
    ASSERT_TRUE(old.has_value());
    // Kept as the baseline: the replacing session must show this name, not the staged one.
    const std::string original = (*old)->project()->name;
    auto edited = (*old)->project();
    edited->name = "queued by the old session";
    // Staged, as a save does before its write, and not yet written.
    auto late = (*old)->stage_save(*edited);
    ASSERT_TRUE(late.has_value());

    // Loaded while the edit is only staged, so the new session starts from the original name.
    auto reopened = ve_project::load_project_vesk(a);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    replace_session(a, reopened->session);
    auto now = ensure_session(a);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->get(), reopened->session.get());
    EXPECT_EQ((*now)->project()->name, original);
    ve_core::Project mine = *(*now)->project();
    mine.name = "saved by the new session";
    // Saved before the late write is tried: if that write went through, it would replace this
    // newer name in the file, and the last check would show it.
    ASSERT_TRUE(save_session_project(**now, mine).has_value());

    auto written = late->write();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "write project.vesk: the project was closed");
    // Read from the file itself, since a session's memory would not prove what reached the disk.
    EXPECT_EQ(ve_project::read_project_vesk_file(fs::path(a) / "project.vesk")->name, "saved by the new session");
}

TEST(SessionRegistry, FailedOpenRegistersNothingAndTheNextCallTriesAgain) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    Dropper drop{a};
    const fs::path file = tmp.write("a/project.vesk", "damaged");
    auto failed = ensure_session(a);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, FfiError::Kind::Io);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reader's own wording after it open.
    EXPECT_EQ(failed.error().message.rfind("import project.vesk: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(find_session(a), nullptr);

    // Without the damaged file the folder opens as a new project, named after the folder. This
    // works only if the failed attempt left nothing behind under that path.
    fs::remove(file);
    auto opened = ensure_session(a);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ((*opened)->project()->name, "a");
}

TEST(SessionRegistry, RelativeOrEmptyPathsAreRefusedBeforeAnythingIsMade) {
    ve_test::TempDir tmp;
    const fs::path before = fs::current_path();
    // The working directory becomes an empty folder, so a relative path resolved by mistake would
    // create something here, and the is_empty check below would notice.
    fs::current_path(tmp.path());
    for (const std::string& path : {std::string(), std::string("rel/a"), std::string("."), std::string("a")}) {
        auto refused = ensure_session(path);
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_EQ(refused.error(), FfiError::io("Project path is not absolute: '" + path + "'"));
        EXPECT_EQ(find_session(path), nullptr);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    fs::current_path(before);
}

TEST(SessionRegistryDeathTest, RegistryUseNeverCreatesTheTaskRuntime) {
    // Another test of this program may have created the runtime: check in a fresh child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    fs::create_directories(a);
    // The child takes a session through open, save, export, import and drop, with ok carrying any
    // failure to the end. The inner block closes first, so the handles are gone before the runtime
    // is checked. Exit code 0 means every step worked and no runtime appeared.
    EXPECT_EXIT(
        {
            bool ok = !ve_core::runtime::engine_runtime_created();
            {
                auto s = ensure_session(a);
                ok = ok && s.has_value();
                auto p = ok ? (*s)->project() : ve_project::vesk_codec::MappingResult<ve_core::Project>{};
                ok = ok && p.has_value() && (*s)->save_project(*p).has_value();
                auto update = ok ? (*s)->export_snapshot(false) : std::nullopt;
                ok = ok && update.has_value() && (*s)->import_remote(*update).has_value();
                drop_sessions(a);
            }
            ok = ok && !ve_core::runtime::engine_runtime_created() && !ve_core::runtime::on_engine_runtime_worker();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Bodies run through a real entry point.
ve_core::expected<FfiTimeline, FfiError> throws_under_lock(std::string) {
    // The guard is still held when fatal throws, so the exception unwinds through it, and that is
    // what poisons the lock.
    auto sessions = session_registry().lock();
    vesk::fatal("broken invariant");
}

ve_core::expected<FfiTimeline, FfiError> fails_under_lock(std::string path) {
    // Also leaves with the guard held, but by an ordinary return: an error value must not poison
    // the lock.
    auto sessions = session_registry().lock();
    return ve_core::unexpected(FfiError::io("expected failure: " + path));
}

ve_core::expected<FfiTimeline, FfiError> uses_registry(std::string path) {
    // Reaches the lock through ensure_session, as a real operation does, so it succeeds on a
    // healthy registry and fails on a poisoned one.
    auto s = ensure_session(path);
    if (!s) return ve_core::unexpected(s.error());
    return FfiTimeline{};
}

test::Outcome call_current_timeline(const std::string& path) {
    CallStatus status{};
    test::Outcome out;
    ByteBuffer result = ve_ffi_fn_current_timeline(test::arg(path), &status);
    // The raw buffer is examined before take is handed it.
    out.result_empty = test::is_all_zero(result);
    out.result = test::take(result);
    out.code = status.code;
    out.error = test::take(status.error_buf);
    return out;
}

TEST(SessionRegistryDeathTest, ThrowingUnderTheLockPoisonsEveryLaterUse) {
    // The poisoning lasts for the process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    fs::create_directories(a);
    // The order matters: an expected error gives code 1, the next use still gives 0, the throw
    // gives 2, and only then must later uses fail. Each mismatch adds one to failures, so two
    // wrong answers exit with 12.
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                testing::BodyOverride<op::current_timeline> body(&fails_under_lock);
                auto out = call_current_timeline(a);
                failures += out.code != 1;
            }
            {
                testing::BodyOverride<op::current_timeline> body(&uses_registry);
                failures += call_current_timeline(a).code != 0;  // an expected failure poisons nothing
            }
            {
                testing::BodyOverride<op::current_timeline> body(&throws_under_lock);
                auto out = call_current_timeline(a);
                failures += out.code != 2;
            }
            {
                testing::BodyOverride<op::current_timeline> body(&uses_registry);
                for (int i = 0; i < 2; ++i) {
                    // Tried twice, because meeting the poisoned lock once must not clear it.
                    auto out = call_current_timeline(a);
                    failures += out.code != 2;
                    // The throw itself also answers code 2, so the text is what shows that this
                    // call failed on the lock.
                    failures += out.error_text() != "poisoned mutex";
                }
            }
            std::_Exit(failures == 0 ? 0 : 10 + failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ve_ffi
