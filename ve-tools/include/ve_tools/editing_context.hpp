#pragma once
// What every editing operation works on: the open project, the playback state
// the tools see, and the selection, clipboard and undo history of one editing
// session. The caller owns all three; the context only borrows them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/clipboard.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sequence.hpp"

namespace ve_tools {

// The owner may keep further playback fields beside these two.
struct PlaybackState {
    double playhead = 0;  // seconds
    bool playing = false;
    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

struct HistoryEntry {
    std::string label;           // shown as the action's name
    ve_core::Sequence sequence;  // a whole snapshot
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct EditHistory {
    std::vector<HistoryEntry> entries;  // oldest first
    std::uint64_t cursor = 0;           // entries that count as applied
    friend bool operator==(const EditHistory&, const EditHistory&) = default;
};

struct EditWorkspace {
    std::optional<std::string> selected_clip_id;
    ve_core::Clipboard clipboard;
    EditHistory history;
    friend bool operator==(const EditWorkspace&, const EditWorkspace&) = default;
};

struct EditingContext {
    ve_core::Project& project;
    PlaybackState& playback;
    EditWorkspace& workspace;
};

}  // namespace ve_tools
