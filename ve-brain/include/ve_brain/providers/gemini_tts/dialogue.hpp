#pragma once
// The dialogue tool's speakers and lines, read from the model's arguments.
// Reading never fails: a member that is not a JSON string, or an element that
// is not an object, gives that field's default.
#include <span>
#include <string>
#include <vector>

#include "ve_core/json/value.hpp"

namespace ve_brain::providers::gemini_tts {

struct DialogueSpeaker {
    std::string id = "speaker";
    std::string voice = "Aoede";
    std::string language = "en-US";
    std::string style = "natural";
    friend bool operator==(const DialogueSpeaker&, const DialogueSpeaker&) = default;
};

struct DialogueLine {
    std::string speaker_id = "speaker";
    std::string text;
    friend bool operator==(const DialogueLine&, const DialogueLine&) = default;
};

// One record per element, in order.
std::vector<DialogueSpeaker> parse_dialogue_speakers(std::span<const ve_core::json::Value> elements);
std::vector<DialogueLine> parse_dialogue_lines(std::span<const ve_core::json::Value> elements);

}  // namespace ve_brain::providers::gemini_tts
