/*
 * Turns JSON arrays into dialogue speakers and lines without ever reporting an error. Each element
 * gives one entry in the same order, so a malformed element still takes up its place with fields
 * left at their defaults.
 */
#include "ve_brain/providers/gemini_tts/dialogue.hpp"

#include <string_view>

namespace ve_brain::providers::gemini_tts {
namespace {

// A missing key or a value that is not a string leaves the target untouched, so callers see the
// struct's default there.
void read_text(const ve_core::json::Value& element, std::string_view key, std::string& into) {
    const ve_core::json::Value* v = element.find(key);
    if (v != nullptr && v->is_string()) into = v->as_string();
}

}  // namespace

std::vector<DialogueSpeaker> parse_dialogue_speakers(std::span<const ve_core::json::Value> elements) {
    std::vector<DialogueSpeaker> out;
    out.reserve(elements.size());
    for (const auto& element : elements) {
        DialogueSpeaker s;
        read_text(element, "id", s.id);
        read_text(element, "voice", s.voice);
        read_text(element, "language", s.language);
        read_text(element, "style", s.style);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<DialogueLine> parse_dialogue_lines(std::span<const ve_core::json::Value> elements) {
    std::vector<DialogueLine> out;
    out.reserve(elements.size());
    for (const auto& element : elements) {
        DialogueLine l;
        read_text(element, "speaker_id", l.speaker_id);
        read_text(element, "text", l.text);
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace ve_brain::providers::gemini_tts
