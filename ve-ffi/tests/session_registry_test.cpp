#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ffi_test_support.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_ffi/testing/body_override.hpp"
#include "ve_test/temp_dir.hpp"
#include "vesk/primitives/fatal.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;

// The registry is process-wide: each test works on its own folders and drops them.
struct Dropper {
    std::string path;
    ~Dropper() {
        auto sessions = session_registry().lock();
        drop_sessions(*sessions, path);
    }
};

TEST(SessionRegistry, PathTextsAreKeysAndDropTakesEveryEntryOfTheFolder) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    const std::string a_slash = a + "/";
    Dropper drop{a};
    fs::create_directories(a);
    auto sessions = session_registry().lock();
    auto first = ensure_session(*sessions, a);
    auto second = ensure_session(*sessions, a_slash);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_NE(first->get(), second->get());
    EXPECT_NE(&(*first)->doc(), &(*second)->doc());
    EXPECT_EQ(ensure_session(*sessions, a)->get(), first->get());  // looked up, not reopened
    EXPECT_EQ(find_session(*sessions, a).get(), first->get());

    // An edit in one is not seen by the other.
    auto p = (*first)->project();
    ASSERT_TRUE(p.has_value());
    p->name = "only in the first";
    ASSERT_TRUE((*first)->save_project(*p).has_value());
    EXPECT_NE((*second)->project()->name, "only in the first");

    drop_sessions(*sessions, a);
    EXPECT_EQ(find_session(*sessions, a), nullptr);
    EXPECT_EQ(find_session(*sessions, a_slash), nullptr);
}

TEST(SessionRegistry, ReplacingDropsTheOldSessionsUnsavedState) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    Dropper drop{a};
    fs::create_directories(a);
    auto sessions = session_registry().lock();
    auto old = ensure_session(*sessions, a);
    ASSERT_TRUE(old.has_value());
    const std::string original = (*old)->project()->name;
    auto edited = (*old)->project();
    edited->name = "unsaved";
    // Written into the document only, as a failed save leaves it.
    ASSERT_TRUE(ve_project::vesk_codec::write_project((*old)->doc(), *edited).has_value());
    EXPECT_EQ((*old)->project()->name, "unsaved");

    auto reopened = ve_project::load_project_vesk(a);
    ASSERT_TRUE(reopened.has_value());
    replace_session(*sessions, a, reopened->session);
    auto now = ensure_session(*sessions, a);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->get(), reopened->session.get());
    EXPECT_EQ((*now)->project()->name, original);
}

TEST(SessionRegistry, FailedOpenRegistersNothingAndTheNextCallTriesAgain) {
    ve_test::TempDir tmp;
    const std::string a = (tmp.path() / "a").string();
    Dropper drop{a};
    const fs::path file = tmp.write("a/project.vesk", "damaged");
    auto sessions = session_registry().lock();
    auto failed = ensure_session(*sessions, a);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, FfiError::Kind::Io);
    EXPECT_EQ(failed.error().message.rfind("import project.vesk: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(find_session(*sessions, a), nullptr);

    fs::remove(file);
    auto opened = ensure_session(*sessions, a);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ((*opened)->project()->name, "a");
}

TEST(SessionRegistry, RelativeOrEmptyPathsAreRefusedBeforeAnythingIsMade) {
    ve_test::TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    for (const std::string& path : {std::string(), std::string("rel/a"), std::string("."), std::string("a")}) {
        auto sessions = session_registry().lock();
        auto refused = ensure_session(*sessions, path);
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_EQ(refused.error(), FfiError::io("Project path is not absolute: '" + path + "'"));
        EXPECT_EQ(find_session(*sessions, path), nullptr);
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
    EXPECT_EXIT(
        {
            bool ok = !ve_core::runtime::engine_runtime_created();
            {
                auto sessions = session_registry().lock();
                auto s = ensure_session(*sessions, a);
                ok = ok && s.has_value();
                auto p = ok ? (*s)->project() : ve_project::vesk_codec::MappingResult<ve_core::Project>{};
                ok = ok && p.has_value() && (*s)->save_project(*p).has_value();
                auto update = ok ? (*s)->export_snapshot(false) : std::nullopt;
                ok = ok && update.has_value() && (*s)->import_remote(*update).has_value();
                drop_sessions(*sessions, a);
            }
            ok = ok && !ve_core::runtime::engine_runtime_created() && !ve_core::runtime::on_engine_runtime_worker();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Bodies run through a real entry point.
ve_core::expected<FfiTimeline, FfiError> throws_under_lock(std::string) {
    auto sessions = session_registry().lock();
    vesk::fatal("broken invariant");
}

ve_core::expected<FfiTimeline, FfiError> fails_under_lock(std::string path) {
    auto sessions = session_registry().lock();
    return ve_core::unexpected(FfiError::io("expected failure: " + path));
}

ve_core::expected<FfiTimeline, FfiError> uses_registry(std::string path) {
    auto sessions = session_registry().lock();
    auto s = ensure_session(*sessions, path);
    if (!s) return ve_core::unexpected(s.error());
    return FfiTimeline{};
}

test::Outcome call_current_timeline(const std::string& path) {
    CallStatus status{};
    test::Outcome out;
    ByteBuffer result = ve_ffi_fn_current_timeline(test::arg(path), &status);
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
                    auto out = call_current_timeline(a);
                    failures += out.code != 2;
                    failures += out.error_text() != "poisoned mutex";
                }
            }
            std::_Exit(failures == 0 ? 0 : 10 + failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ve_ffi
