#pragma once
// A tool's result as the assistant keeps it: shared and never changed, held
// either as a tree or as compact JSON text already written. Large lists
// (transcripts, detections, analyses) are written once, straight into text,
// and then only spliced into the tool message and shared by the action log;
// results that carry one large text (inline media) stay trees, so that text is
// moved in and never copied. A tree is read from a text only where a caller
// must walk one.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/json/value.hpp"

namespace ve_brain {

class ToolResult {
public:
    // No result: the action log's entry for a tool that gave none.
    ToolResult() noexcept = default;
    ToolResult(ve_core::json::Value tree);
    ToolResult(ve_core::json::Object tree);

    // `text` is one JSON value as the engine's compact writer writes it
    // (objects' members in byte order); it is kept as is.
    static ToolResult from_text(std::string text);
    // A text that lives as long as the program (a fixed answer): nothing is
    // allocated or counted, even by copies.
    static ToolResult from_static_text(std::string_view text) noexcept;
    // {"error": prefix followed by detail}, as text in one allocation.
    static ToolResult error(std::string_view prefix, std::string_view detail = {});

    bool empty() const noexcept { return !tree_ && size_ == 0; }
    // Appends the compact text ("null" when there is none), so a larger text
    // such as the tool message takes a written result without reading it.
    void append_to(std::string& out) const;
    // The compact text, as append_to writes it.
    std::string text() const;
    // The text when the result is held as one; empty otherwise.
    std::string_view written_text() const noexcept { return held_text(); }
    // The tree: a copy of the one held, or one read from the text.
    ve_core::json::Value tree() const;
    // The "error" member when the result is an object holding a text there.
    std::optional<std::string> error_text() const;
    // An owner of `part`, which lies within written_text(): the text lives as
    // long as it does.
    std::shared_ptr<const char> share_text(std::string_view part) const noexcept {
        return std::shared_ptr<const char>(text_, part.data());
    }

    // Whether both hold the same value, not merely equal ones: copies do.
    bool shares_value_with(const ToolResult& other) const noexcept {
        return tree_ == other.tree_ && text_ == other.text_ && size_ == other.size_;
    }
    friend bool operator==(const ToolResult& a, const ToolResult& b) { return a.text() == b.text(); }

private:
    std::string_view held_text() const noexcept { return {text_.get(), size_}; }

    std::shared_ptr<const ve_core::json::Value> tree_;
    std::shared_ptr<const char> text_;
    std::size_t size_ = 0;
};

}  // namespace ve_brain
