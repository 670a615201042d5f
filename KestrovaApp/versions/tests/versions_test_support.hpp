#pragma once
// A loaded editor session against the stand-in engine with the Versions tab's
// controller over it, and records to script the engine's answers with.
#include "session_test_support.hpp"
#include "support/engine_script.hpp"
#include "versions/versions_controller.hpp"

#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::versions::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using shell::test::answer;
using shell::test::countOf;
using shell::test::fail;

// A text answered on its own: its bytes, no length.
inline void answerText(std::string_view operation, const std::string& text) {
    fake::script_result(operation, fake::Bytes(text.begin(), text.end()));
}

inline ffi::FfiChange change(std::string text, std::string kind) { return ffi::FfiChange{std::move(text), std::move(kind)}; }

inline ffi::FfiCommit commit(std::string hash, std::string message, std::string author = "ana",
                             std::int64_t unixTime = 1'700'000'000, bool merge = false, std::uint32_t added = 0,
                             std::uint32_t removed = 0, std::uint32_t modified = 0) {
    ffi::FfiCommit c;
    c.hash = hash;
    c.short_hash = hash.substr(0, 7);
    c.message = std::move(message);
    c.author = std::move(author);
    c.unix_time = unixTime;
    c.is_merge = merge;
    c.added = added;
    c.removed = removed;
    c.modified = modified;
    return c;
}

inline ffi::FfiPullRequest pullRequest(std::string id, std::string status, std::string title = "Tighter intro") {
    return ffi::FfiPullRequest{std::move(id), std::move(title), "bob", "review/bob", "main", std::move(status)};
}

inline ffi::FfiCollabInfo collab(bool active, bool host) {
    ffi::FfiCollabInfo info;
    info.active = active;
    info.is_host = host;
    info.state = active ? "active" : "offline";
    return info;
}

// A timeline the engine hands back from a checkout or merge: one clip only.
inline ffi::FfiTimeline otherTimeline() {
    auto t = editor_model::testing::smallTimeline();
    t.clips.resize(1);
    return t;
}

// The operations called, without the interface check's, as in the log.
inline std::vector<std::string> calls() { return editor_model::testing::engineCalls(); }

// The text arguments of every call of `op`, in order.
inline std::vector<std::vector<std::string>> argumentsOf(std::string_view op) {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : fake::calls()) {
        if (call.function != "ve_ffi_fn_" + std::string(op)) continue;
        std::vector<std::string> args;
        for (const auto& a : call.args) args.emplace_back(a.bytes.begin(), a.bytes.end());
        out.push_back(std::move(args));
    }
    return out;
}

class VersionsTest : public editor_model::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loadedWithItem();
        answerText("vc_current_branch", "main");
        VersionsController::Services services;
        services.session = session.get();
        services.model = &model;
        services.ui = &ui;
        services.collabState = [this] { return collabState; };
        services.displayName = [this] { return displayName; };
        controller = std::make_unique<VersionsController>(std::move(services));
    }
    void TearDown() override {
        fake::reset();  // lets a held call through before the queue drains
        controller.reset();
        SessionTest::TearDown();
    }

    // Runs the save worker and the main thread until both are idle: an action's
    // save, its engine call and the refresh it ends with.
    void settleAll() {
        for (int i = 0; i < 8; ++i) settle();
    }

    // The pending changes, as if the last refresh had read them.
    void pending(std::vector<ffi::FfiChange> changes) {
        editor_model::testing::scriptChanges(changes);
        session->setChanges(std::move(changes));
    }

    VersionsUiState ui;
    std::optional<ffi::FfiCollabInfo> collabState;
    QString displayName;
    std::unique_ptr<VersionsController> controller;
};

}  // namespace kestrova::versions::testing
