#pragma once
// A project folder for the timeline operations, reached through their C entry
// points the way the application reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ffi_test_support.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_ffi::test {

// A clip record as the editor saves a clip of `kind` it placed from a media item:
// the fields a kind does not use at the values the editor gives them.
inline FfiSaveClip editor_clip_record(std::string id, std::string kind, std::string media_id, double start = 0,
                                      double duration = 0, U32 track = 0) {
    FfiSaveClip r = video_clip_record(ve_core::VideoClip::make("", 0, 0, 0));
    r.id = std::move(id);
    r.kind = std::move(kind);
    r.media_id = std::move(media_id);
    r.track = track;
    r.start = start;
    r.duration = duration;
    return r;
}

class TimelineFolder {
public:
    TimelineFolder() : path_((tmp_.path() / "project").string()) { std::filesystem::create_directories(path_); }
    ~TimelineFolder() {
        drop_sessions(path_);
    }
    TimelineFolder(const TimelineFolder&) = delete;
    TimelineFolder& operator=(const TimelineFolder&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path file() const { return std::filesystem::path(path_) / "project.vesk"; }
    const ve_test::TempDir& tmp() const { return tmp_; }

    // Writes `project` as the folder's project.vesk, outside the registry, and drops
    // any registered session so the next operation reads it.
    void store(const ve_core::Project& project) {
        {
            drop_sessions(path_);
        }
        auto opened = ve_project::load_project_vesk(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        auto saved = opened->session->save_project(project);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
    }

    Outcome load() { return call_returning(&ve_ffi_fn_load_timeline, arg(path_)); }
    // load_timeline after the application quit and started again: the session is
    // dropped, so project.vesk is read afresh. It must succeed.
    FfiTimeline reopened() {
        drop_sessions(path_);
        Outcome out = load();
        EXPECT_EQ(out.code, 0) << out.error_text();
        return out.code == 0 ? result_of<FfiTimeline>(out) : FfiTimeline{};
    }
    Outcome current() { return call_returning(&ve_ffi_fn_current_timeline, arg(path_)); }
    Outcome save(const FfiTimeline& timeline) {
        return call_void(&ve_ffi_fn_save_timeline, arg(path_), arg_value(timeline));
    }

    // current_timeline, which must succeed.
    FfiTimeline timeline() {
        Outcome out = current();
        EXPECT_EQ(out.code, 0) << out.error_text();
        return out.code == 0 ? result_of<FfiTimeline>(out) : FfiTimeline{};
    }
    // save_timeline, which must succeed.
    void save_ok(const FfiTimeline& timeline) {
        Outcome out = save(timeline);
        ASSERT_EQ(out.code, 0) << error_of(out).message << out.error_text();
    }

    // The registered session (opened when none is).
    std::shared_ptr<ve_project::ProjectSession> session() {
        auto s = ensure_session(path_);
        EXPECT_TRUE(s.has_value());
        return s ? *s : nullptr;
    }
    // The live document's project.
    ve_core::Project live() {
        auto p = session()->project();
        EXPECT_TRUE(p.has_value());
        return p ? *p : ve_core::Project{};
    }
    // The project in project.vesk on disk.
    ve_core::Project on_disk() const {
        auto p = ve_project::read_project_vesk_file(file());
        EXPECT_TRUE(p.has_value()) << p.error().message;
        return p ? *p : ve_core::Project{};
    }
    std::string file_bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    ve_test::TempDir tmp_;
    std::string path_;
};

}  // namespace ve_ffi::test
