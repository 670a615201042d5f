/*
 * Adds, removes and retimes what happens at the start or end of a clip. A video clip holds an
 * optional transition per edge, an audio clip a plain fade length in seconds. Each operation
 * resolves the clip through find, branches on which pointer came back, and writes through edge_of
 * or fade_of. A refused call changes nothing, and a successful one is logged.
 */
#include "ve_tools/transition_ops.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::transition_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::transition_ops"); }

// The table is indexed by the enumerator's number, so it has to follow the order of TransitionType
// and grow with it. The log shows the type as requested: Custom appears as Custom although it is
// stored as a cross dissolve.
std::string_view type_debug(TransitionType t) {
    static constexpr std::string_view names[] = {"CrossDissolve", "Fade", "Wipe", "Slide",
                                                 "Push",          "Zoom", "Iris", "Custom"};
    return names[static_cast<std::size_t>(t)];
}

// The clip an edge tool names: exactly one of the two is set.
struct EdgeTarget {
    ve_core::VideoClip* video = nullptr;
    ve_core::AudioClip* audio = nullptr;
};

// Whatever is not Video is looked up among the audio clips.
ve_core::expected<EdgeTarget, ToolFailure> find(EditingContext& ctx, const std::string& id, ClipType type) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (type == ClipType::Video) {
        auto* c = find_video_clip(*s, id);
        if (c == nullptr) return op_failure(fmt::format("Video clip not found: {}", id));
        return EdgeTarget{c, nullptr};
    }
    auto* c = find_audio_clip(*s, id);
    if (c == nullptr) return op_failure(fmt::format("Audio clip not found: {}", id));
    return EdgeTarget{nullptr, c};
}

GuardResult check_duration(double duration) {
    // This has to come first: NaN < 0 is false, so NaN would pass the sign test below. Zero is a
    // valid length.
    if (auto r = require_finite("duration", duration); !r) return r;
    if (duration < 0) return ve_core::unexpected(ToolFailure{"Invalid duration: must be 0 or more"});
    return {};
}

// Returns the optional itself by reference, so callers can assign, test or reset it in place.
std::optional<ve_core::Transition>& edge_of(ve_core::VideoClip& c, ClipEdge e) {
    return e == ClipEdge::Start ? c.transition_in : c.transition_out;
}

double& fade_of(ve_core::AudioClip& c, ClipEdge e) { return e == ClipEdge::Start ? c.fade_in : c.fade_out; }

std::string_view in_out(ClipEdge e) { return e == ClipEdge::Start ? "in" : "out"; }
std::string_view fade_word(ClipEdge e) { return e == ClipEdge::Start ? "fade-in" : "fade-out"; }

}  // namespace

ve_core::TransitionKind model_transition_kind(TransitionType type) {
    using K = ve_core::TransitionKind;
    switch (type) {
        case TransitionType::CrossDissolve: return K::CrossDissolve;
        case TransitionType::Fade: return K::Fade;
        case TransitionType::Wipe: return K::Wipe;
        case TransitionType::Slide: return K::Slide;
        case TransitionType::Push: return K::Push;
        case TransitionType::Zoom: return K::Zoom;
        case TransitionType::Iris: return K::Iris;
        case TransitionType::Custom: return K::CrossDissolve;
    }
    // Reached only by a value outside the listed enumerators; without it the function could run
    // off its end.
    return K::CrossDissolve;
}

OpResult add_transition(EditingContext& ctx, AddTransitionParams&& p) {
    auto target = find(ctx, p.clip_id, p.clip_type);
    if (!target) return ve_core::unexpected(std::move(target.error()));
    if (auto r = check_duration(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
    if (target->video != nullptr) {
        // Replaces whatever the edge held, direction and easing included, rather than merging with
        // it.
        edge_of(*target->video, p.edge) =
            ve_core::Transition{model_transition_kind(p.transition_type), p.duration,
                                ve_core::TransitionDirection::Left, ve_core::Easing::Linear};
        log().info("Added {} transition ({}) to clip {} for {:.2f}s", type_debug(p.transition_type), in_out(p.edge),
                   p.clip_id, p.duration);
    } else {
        // The transition type plays no part for audio; only the length is kept.
        fade_of(*target->audio, p.edge) = p.duration;
        log().info("Added {} to audio clip {} for {:.2f}s", fade_word(p.edge), p.clip_id, p.duration);
    }
    return output::Ok{};
}

OpResult remove_transition(EditingContext& ctx, RemoveTransitionParams&& p) {
    auto target = find(ctx, p.clip_id, p.clip_type);
    if (!target) return ve_core::unexpected(std::move(target.error()));
    if (target->video != nullptr) {
        // Resetting an empty edge is harmless, so removing a transition that is not there still
        // answers Ok.
        edge_of(*target->video, p.edge).reset();
        log().info("Removed transition ({}) from clip {}", in_out(p.edge), p.clip_id);
    } else {
        fade_of(*target->audio, p.edge) = 0.0;
        log().info("Removed {} from audio clip {}", fade_word(p.edge), p.clip_id);
    }
    return output::Ok{};
}

OpResult set_transition_duration(EditingContext& ctx, SetTransitionDurationParams&& p) {
    auto target = find(ctx, p.clip_id, p.clip_type);
    if (!target) return ve_core::unexpected(std::move(target.error()));
    if (target->video != nullptr) {
        auto& transition = edge_of(*target->video, p.edge);
        // The missing transition is reported ahead of a bad duration: -1 on a bare edge gets this
        // text. That order is why each branch checks the duration for itself.
        if (!transition) {
            return op_failure(p.edge == ClipEdge::Start ? "No transition at start edge" : "No transition at end edge");
        }
        if (auto r = check_duration(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
        transition->duration = p.duration;
        log().info("Set transition ({}) duration on clip {} to {:.2f}s", in_out(p.edge), p.clip_id, p.duration);
    } else {
        if (auto r = check_duration(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
        // A fade has no absent state, so this also starts a fade on an edge that had 0.
        fade_of(*target->audio, p.edge) = p.duration;
        log().info("Set {} duration on audio clip {} to {:.2f}s", fade_word(p.edge), p.clip_id, p.duration);
    }
    return output::Ok{};
}

}  // namespace ve_tools::transition_ops
