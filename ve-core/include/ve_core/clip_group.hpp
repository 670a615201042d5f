/*
 * Describes a named group of clips as three lists of clip ids, one per clip kind, and reads a
 * sequence's groups from JSON.
 */
#pragma once
#include <string>
#include <vector>

#include "ve_core/json/source.hpp"

namespace ve_core {

struct ClipGroup {
    std::string id;
    std::string name;
    std::vector<std::string> video_clip_ids;
    std::vector<std::string> audio_clip_ids;
    std::vector<std::string> text_clip_ids;
    friend bool operator==(const ClipGroup&, const ClipGroup&) = default;

    // The list under a sequence's `groups` key.
    static json::Result<std::vector<ClipGroup>> read_json(json::Source& s);
};

}  // namespace ve_core
