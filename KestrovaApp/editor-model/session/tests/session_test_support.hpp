#pragma once
// Shared by the session tests: the stand-in engine scripted with whole records,
// a private caches folder, a session wired to the manual clock and the fakes, and
// a way to wait for the save queue.
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_engine.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "manual_scheduler.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::editor_model::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;

template <class T>
fake::Bytes bytesOf(const T& value) {
    auto out = ffi::lower_bytes(value);
    auto b = out.bytes();
    return fake::Bytes(b.begin(), b.end());
}

inline void scriptLoad(const ffi::FfiTimeline& timeline) { fake::script_result("load_timeline", bytesOf(timeline)); }

inline void scriptFailure(std::string_view operation, const ffi::FfiError& error) {
    fake::Reply reply;
    reply.code = 1;
    reply.error.bytes = bytesOf(error);
    fake::script(operation, std::move(reply));
}

inline void scriptChanges(const std::vector<ffi::FfiChange>& changes) {
    fake::script_result("vc_status", bytesOf(changes));
}

// The engine calls in order, without the interface check's.
inline std::vector<std::string> engineCalls() {
    std::vector<std::string> out;
    for (const auto& name : fake::call_names()) {
        if (name.rfind("ve_ffi_fn_", 0) == 0) out.push_back(name.substr(10));
    }
    return out;
}

inline int countCalls(std::string_view op) {
    int n = 0;
    for (const auto& name : engineCalls()) n += name == op ? 1 : 0;
    return n;
}

// The timelines handed to save_timeline, in order.
inline std::vector<ffi::FfiTimeline> savedTimelines() {
    std::vector<ffi::FfiTimeline> out;
    for (const auto& call : fake::calls()) {
        if (call.function != "ve_ffi_fn_save_timeline" || call.args.size() < 2) continue;
        auto timeline = ffi::lift_bytes<ffi::FfiTimeline>(call.args[1].bytes);
        if (timeline.has_value()) out.push_back(*timeline);
    }
    return out;
}

// Runs everything queued before this call, then delivers what it posted back.
inline void drain(SaveQueue& queue) {
    std::promise<void> reached;
    auto future = reached.get_future();
    queue.submit([&reached] { reached.set_value(); });
    future.wait();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class ScopedCacheHome {
public:
    ScopedCacheHome() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
        ::setenv("XDG_CACHE_HOME", dir_.path().toStdString().c_str(), 1);
    }
    ~ScopedCacheHome() {
        if (old_) ::setenv("XDG_CACHE_HOME", old_->c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
    }
    std::string root() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
    std::optional<std::string> old_;
};

inline ffi::FfiSaveMedia mediaRecord(std::string id, std::string path, std::string name, std::string kind,
                                     double duration) {
    return ffi::FfiSaveMedia{std::move(id), std::move(path), std::move(name), std::move(kind), duration};
}

// A clip record as the engine would send a plain video clip.
inline ffi::FfiSaveClip clipRecord(std::string id, std::string mediaId, std::string kind = "video") {
    ffi::FfiSaveClip c;
    c.id = std::move(id);
    c.media_id = std::move(mediaId);
    c.kind = std::move(kind);
    c.duration = 4;
    c.font_size = 48;
    c.pos_x = 0.5;
    c.pos_y = 0.85;
    c.color = "#FFFFFF";
    c.bold = true;
    c.align = "center";
    c.shadow = true;
    c.opacity = 1;
    c.scale = 1;
    c.contrast = 1;
    c.saturation = 1;
    c.speed = 1;
    c.trans_in_kind = "none";
    c.trans_out_kind = "none";
    return c;
}

// A small project: one video item with a clip, one audio item with a clip, a marker.
inline ffi::FfiTimeline smallTimeline() {
    ffi::FfiTimeline t;
    t.name = "Trip";
    t.frame_rate = 25;
    t.width = 1280;
    t.height = 720;
    t.media = {mediaRecord("0E984725-C51C-4BF4-9960-E1C80E27ABA0", "/media/beach.mp4", "beach", "video", 12),
               mediaRecord("1A2B3C4D-0000-4000-8000-000000000001", "/media/song.wav", "song", "audio", 30)};
    auto video = clipRecord("2A2B3C4D-0000-4000-8000-000000000002", "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    auto audio = clipRecord("3A2B3C4D-0000-4000-8000-000000000003", "1A2B3C4D-0000-4000-8000-000000000001", "audio");
    audio.start = 2;
    t.clips = {video, audio};
    t.markers = {ffi::FfiMarker{"4A2B3C4D-0000-4000-8000-000000000004", 1.5, "cut", "#22C55E"}};
    return t;
}

// A session on the manual clock with fake builder, player and hooks, its own save
// queue and its own caches folder, against a fresh stand-in engine.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        fake::reset();
    }
    void TearDown() override {
        session.reset();
        queue.reset();  // runs what is left before the engine is reset
        fake::reset();
    }

    SessionParts parts() {
        return SessionParts{clock, builder, player, hooks, queue.get()};
    }

    EditorSession& make(std::optional<ffi::FfiTimeline> preloaded = std::nullopt,
                        QString path = QStringLiteral("/home/a/Videos/Kestrova/Trip")) {
        session = std::make_unique<EditorSession>(QStringLiteral("Trip"), std::move(path), std::move(preloaded), model,
                                                  parts());
        return *session;
    }

    // A session that has loaded `timeline` and whose player holds an item.
    EditorSession& loadedWithItem(const ffi::FfiTimeline& timeline = smallTimeline()) {
        auto& s = make(timeline);
        bool ended = false;
        s.loadProject([&] { ended = true; });
        clock->advance(0);
        builder->completeAll();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(player->current.has_value());
        player->events.clear();
        player->seeks.clear();
        player->looks.clear();
        player->replacements = 0;
        builder->requests = 0;
        settle();
        fake::reset();
        return s;
    }

    void settle() { drain(*queue); }

    ScopedCacheHome cache;
    EditorModel model;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::unique_ptr<SaveQueue> queue = std::make_unique<SaveQueue>();
    std::unique_ptr<EditorSession> session;
};

}  // namespace kestrova::editor_model::testing
