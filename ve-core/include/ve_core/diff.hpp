#pragma once
// The readable comparison of two versions of a project. It only reads its
// inputs; nothing applies its result back or merges with it.
#include <optional>
#include <string_view>
#include <vector>

#include "ve_core/change.hpp"
#include "ve_core/project.hpp"

namespace ve_core {

// Sequences are matched by position. Inside a group, added items follow the new
// list and removed or matched items the old list; an id held twice counts once,
// as its later item.
std::vector<Change> diff_projects(const Project& old_project, const Project& new_project);
void diff_sequence(const Sequence& old_seq, const Sequence& new_seq, std::vector<Change>& out);
// `kind` is the kind of the two lists, not the tracks' own field.
void diff_tracks(const std::vector<Track>& old_tracks, const std::vector<Track>& new_tracks, TrackKind kind,
                 std::vector<Change>& out);
// At most one change, when the transition type's name differs (or one side has none).
void diff_transition(std::string_view clip_id, std::string_view edge, const std::optional<Transition>& old_t,
                     const std::optional<Transition>& new_t, std::vector<Change>& out);

}  // namespace ve_core
