/*
 * Assembles a ve_core::Project by chained calls and wraps it in the state an editing tool runs on.
 * Each adding method writes straight into the project held by the builder, through sequence(), and
 * returns the builder; build() then hands out a copy. The order of calls matters for link() and
 * group(), which search the clips already present, so the clips have to be added first.
 * TestContext takes the finished project, keeps it beside a playback state and a workspace, and
 * ctx() forms the EditingContext from those three members.
 */
#pragma once
// A small project for the editing tools' tests: one active sequence with
// clips under chosen ids, media items, links and groups, and a context over
// it. Clips keep the model's defaults apart from what is given.
#include <string>
#include <utility>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_tools/editing_context.hpp"

namespace ve_tools::testing {

class SequenceBuilder {
public:
    explicit SequenceBuilder(std::string project_name = "Demo") : project_(ve_core::Project::make(std::move(project_name))) {}

    SequenceBuilder& media(std::string id, double duration = 60.0) {
        ve_core::MediaItem m;
        // The id is copied into the item twice before it is moved into the pool's key, so the key
        // and the item's id agree.
        m.id = id;
        m.name = id;
        m.duration = duration;
        project_.media_pool.emplace(std::move(id), std::move(m));
        return *this;
    }

    // The media id is not looked up in the pool: a clip naming "m1" is added even if media("m1")
    // was not called.
    SequenceBuilder& video(std::string id, double start, double duration, std::uint64_t track = 0,
                           std::string media_id = "m1") {
        auto c = ve_core::VideoClip::make(std::move(media_id), track, start, duration);
        c.id = std::move(id);
        sequence().push_video_clip(std::move(c));
        return *this;
    }

    SequenceBuilder& audio(std::string id, double start, double duration, std::uint64_t track = 0,
                           std::string media_id = "m1") {
        auto c = ve_core::AudioClip::make(std::move(media_id), track, start, duration);
        c.id = std::move(id);
        sequence().push_audio_clip(std::move(c));
        return *this;
    }

    SequenceBuilder& text(std::string id, double start, double duration, std::string words = "Title",
                          std::uint64_t track = 0) {
        // TextClip::make takes the track first, while this method takes it last so that tests can
        // leave it out.
        auto c = ve_core::TextClip::make(track, std::move(words), start, duration);
        c.id = std::move(id);
        sequence().push_text_clip(std::move(c));
        return *this;
    }

    SequenceBuilder& marker(std::string id, double time, std::string name = "Marker") {
        auto m = ve_core::Marker::make(std::move(name), time);
        m.id = std::move(id);
        sequence().add_marker(std::move(m));
        return *this;
    }

    // Links a video clip and an audio clip both ways.
    SequenceBuilder& link(const std::string& video_id, const std::string& audio_id) {
        // An id that matches no clip is passed over silently, and the other clip still gets its
        // link.
        for (auto& c : sequence().video_clips) {
            if (c.id == video_id) c.linked_audio_id = audio_id;
        }
        for (auto& c : sequence().audio_clips) {
            if (c.id == audio_id) c.linked_video_id = video_id;
        }
        return *this;
    }

    SequenceBuilder& group(std::string id, std::vector<std::string> video_ids, std::vector<std::string> audio_ids = {},
                           std::vector<std::string> text_ids = {}) {
        ve_core::ClipGroup g;
        g.id = id;
        g.name = id;
        g.video_clip_ids = std::move(video_ids);
        g.audio_clip_ids = std::move(audio_ids);
        g.text_clip_ids = std::move(text_ids);
        // Membership is stored on both sides: the group lists the clips, and each listed video or
        // audio clip carries the group's id. Text clips are recorded in the group's list alone.
        for (auto& c : sequence().video_clips) {
            for (const auto& v : g.video_clip_ids) {
                if (c.id == v) c.group_id = id;
            }
        }
        for (auto& c : sequence().audio_clips) {
            for (const auto& a : g.audio_clip_ids) {
                if (c.id == a) c.group_id = id;
            }
        }
        // The move comes last because the loops above still read the id lists in g.
        sequence().groups.push_back(std::move(g));
        return *this;
    }

    // front() needs a project that holds at least one sequence, which Project::make has to
    // provide.
    ve_core::Sequence& sequence() { return project_.sequences.front(); }
    ve_core::Project build() const { return project_; }

private:
    ve_core::Project project_;
};

// A project with the playback state and workspace a tool call runs against.
struct TestContext {
    explicit TestContext(ve_core::Project p = ve_core::Project::make("Demo")) : project(std::move(p)) {}
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    ve_core::Project project;
    PlaybackState playback;
    EditWorkspace workspace;

    // A new EditingContext is formed on each call from the members of this object.
    EditingContext ctx() { return EditingContext{project, playback, workspace}; }
};

}  // namespace ve_tools::testing
