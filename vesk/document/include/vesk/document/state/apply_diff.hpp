#pragma once
// One step of changes applied to a document state from outside a local transaction
// (an import, a checkout), or recorded for events by a commit: the version it reaches
// and one diff per container, in raw form (as computed from history), in event form
// (as subscribers receive it), or empty (the container's whole content is to be
// announced).
#include <utility>
#include <variant>
#include <vector>

#include "vesk/containers/event_diff.hpp"
#include "vesk/containers/state.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

struct EmptyForm {};

// Empty | Raw(ContainerDiff) | Event(EventDiff)
using DiffForm = std::variant<EmptyForm, ContainerDiff, EventDiff>;

// Whether the form carries nothing worth keeping.
bool is_empty_form(const DiffForm& form);

struct ContainerStateDiff {
    ContainerStateDiff(ContainerIdx idx_, DiffForm diff_, bool bring_back_ = false,
                       DiffMode diff_mode_ = DiffMode::Checkout)
        : diff(std::move(diff_)), idx(idx_), bring_back(bring_back_), diff_mode(diff_mode_) {}

    // The form comes first so that the fields after it sit in the tail of its storage:
    // a step's entries are walked twice, and each is then two cache lines' worth.
    [[no_unique_address]] DiffForm diff;
    ContainerIdx idx;
    bool bring_back = false;  // announce the container with its whole content
    DiffMode diff_mode = DiffMode::Checkout;
};

// A step owns its version and its container diffs.
struct StateDiff {
    Frontiers version_after;
    std::vector<ContainerStateDiff> containers;
    InternalString origin;
    EventTrigger trigger = EventTrigger::Local;
};

// --- the raw-diff arms of the container states ---

// Whether the diff can be applied to the state; changes nothing. `arena` bounds the
// value ranges a list diff inserts.
Result<void> check_diff(ContainerState& state, const ContainerDiff& diff, DiffMode mode, const DocArena& arena);
// Applies a raw diff without building an event.
Result<void> apply_diff(ContainerState& state, const ContainerDiff& diff, DocAccess& doc, DiffMode mode);
// Applies a raw diff and writes the same change in event form to `into`, where the
// caller keeps it: a map event is filled in place and never moved.
Result<void> apply_diff_and_convert(ContainerState& state, const ContainerDiff& diff, DocAccess& doc, DiffMode mode,
                                    EventDiff& into);

}  // namespace vesk
