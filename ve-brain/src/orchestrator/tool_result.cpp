/*
 * Holds a tool's result either as a JSON tree or as finished JSON text, and gives it back in
 * whichever form is asked for. Both sit behind shared pointers. A tree takes precedence over text,
 * and a result with neither reads as null. Text is not checked when it is stored; it is parsed
 * only when a tree or an error text is wanted.
 */
#include "ve_brain/orchestrator/tool_result.hpp"

#include <cstring>
#include <utility>

#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;

constexpr std::string_view error_open = R"({"error":)";

}  // namespace

ToolResult::ToolResult(json::Value tree) : tree_(std::make_shared<const json::Value>(std::move(tree))) {}

ToolResult::ToolResult(json::Object tree) : tree_(std::make_shared<const json::Value>(std::move(tree))) {}

ToolResult ToolResult::from_text(std::string text) {
    ToolResult out;
    // Empty text leaves the default result, which append_to writes as null.
    if (text.empty()) return out;
    // The string is kept whole and its bytes shared: nothing is copied.
    auto owner = std::make_shared<const std::string>(std::move(text));
    out.size_ = owner->size();
    const char* const start = owner->data();
    out.text_ = std::shared_ptr<const char>(std::move(owner), start);
    return out;
}

// Nothing here keeps the bytes alive, so they must outlive the result and its copies, as a string
// literal does.
ToolResult ToolResult::from_static_text(std::string_view text) noexcept {
    ToolResult out;
    // No owner: the pointer is only carried.
    out.text_ = std::shared_ptr<const char>(std::shared_ptr<const char>(), text.data());
    out.size_ = text.size();
    return out;
}

ToolResult ToolResult::error(std::string_view prefix, std::string_view detail) {
    // Each quoted size counts its own two quotes, so taking off 2 leaves one pair around the
    // joined text. Plain parts of 5 and 3 bytes give 7 + 5 - 2 = 10, which equals 5 + 3 + 2; an
    // escape makes the left side larger and takes the slower path.
    const std::size_t quoted = json::quoted_size(prefix) + json::quoted_size(detail) - 2;
    if (quoted != prefix.size() + detail.size() + 2) {
        // Something to escape (a name the model made up, a service's text).
        std::string joined;
        joined.reserve(prefix.size() + detail.size());
        joined.append(prefix).append(detail);
        std::string text(error_open);
        json::append_quoted(text, joined);
        text.push_back('}');
        return from_text(std::move(text));
    }
    // The usual case: the count, the control block and the bytes in one block.
    const std::size_t size = error_open.size() + quoted + 1;
    // The block may start uninitialised because the writes below fill all of it: the opening, two
    // quotes, both parts and the closing brace.
    std::shared_ptr<char[]> bytes = std::make_shared_for_overwrite<char[]>(size);
    char* p = bytes.get();
    std::memcpy(p, error_open.data(), error_open.size());
    p += error_open.size();
    *p++ = '"';
    if (!prefix.empty()) std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    if (!detail.empty()) std::memcpy(p, detail.data(), detail.size());
    p += detail.size();
    *p++ = '"';
    *p = '}';
    const char* const start = bytes.get();
    ToolResult out;
    out.size_ = size;
    out.text_ = std::shared_ptr<const char>(std::move(bytes), start);
    return out;
}

void ToolResult::append_to(std::string& out) const {
    if (tree_) {
        // The caller's string goes through the writer and back, so the tree is written behind what
        // it already holds.
        json::Writer w(json::Layout::Compact, std::move(out), json::Writer::Append{});
        w.value(*tree_);
        out = std::move(w).take();
    } else if (size_ != 0) {
        out.append(held_text());
    } else {
        out.append("null");
    }
}

std::string ToolResult::text() const {
    std::string out;
    append_to(out);
    return out;
}

// A held tree is copied, and held text is parsed anew on each call, so keep the value rather than
// asking twice.
json::Value ToolResult::tree() const {
    if (tree_) return *tree_;
    if (size_ == 0) return json::Value(nullptr);
    auto parsed = json::parse_value(held_text());
    // The text came from the engine's own writer, so it always reads back.
    return parsed.has_value() ? std::move(*parsed) : json::Value(nullptr);
}

std::optional<std::string> ToolResult::error_text() const {
    // Returns a copy of the string, because for a text result the tree it is read from is a
    // temporary.
    const auto from = [](const json::Value& v) -> std::optional<std::string> {
        const json::Value* e = v.find("error");
        if (e == nullptr || !e->is_string()) return std::nullopt;
        return e->as_string().str();
    };
    return tree_ ? from(*tree_) : from(tree());
}

}  // namespace ve_brain
