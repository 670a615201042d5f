/*
 * Builds the prompt that asks a model to render one scene as HTML, and cuts the HTML document out
 * of the reply. synth_prompt estimates the size first, then appends frame line, brief, scene and
 * optional component source to a single string. extract_html_document searches the reply without
 * regard to letter case and returns either the document or a short reason, which
 * extract_failure_line can put into a log line with the start of the reply.
 */
#include "ve_brain/demo/synth.hpp"

#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "ve_brain/demo/prompts.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::demo {
namespace {

namespace json = ve_core::json;

constexpr std::string_view brief_head = "Product brief:\n";
constexpr std::string_view scene_head = "\n\nScene to render:\n";
constexpr std::string_view components_head =
    "\n\nReal component source from the product \u2014 match this structure, styling, and copy:\n\n";
constexpr std::string_view file_head = "// FILE: ";
constexpr std::string_view closing = "Produce the HTML document now.";

constexpr std::string_view no_document = "synth reply contained no <html> document";
constexpr std::string_view no_closing = "synth reply had no closing </html>";
constexpr std::string_view closing_first = "synth reply: </html> precedes <html>";

constexpr std::size_t head_scalars = 300;

// ASCII only and independent of the locale; other bytes pass through unchanged.
unsigned char lower(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Whether `s` at `at` spells `word` (lower case) in any ASCII letter case.
bool spells_at(std::string_view s, std::size_t at, std::string_view word) noexcept {
    // Needs at <= s.size(), or the unsigned subtraction wraps; both callers pass the index of a
    // "<" they have just found.
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(static_cast<unsigned char>(s[at + i])) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// The first and last places where `word` (starting with "<") is spelled in any
// letter case: the same positions a lower-cased copy would give, without the copy.
std::size_t find_first_any_case(std::string_view s, std::string_view word) noexcept {
    const char* base = s.data();
    std::size_t at = 0;
    while (at < s.size()) {
        const void* hit = std::memchr(base + at, '<', s.size() - at);
        if (hit == nullptr) return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if (spells_at(s, at, word)) return at;
        // Steps past a "<" that did not begin the word, so the next search cannot find it again.
        ++at;
    }
    return std::string_view::npos;
}

std::size_t find_last_any_case(std::string_view s, std::string_view word) noexcept {
    const char* base = s.data();
    std::size_t end = s.size();  // search [0, end)
    while (end > 0) {
        // memrchr is an extension to the standard C library, so this needs a platform that has it.
        const void* hit = ::memrchr(base, '<', end);
        if (hit == nullptr) return std::string_view::npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if (spells_at(s, at, word)) return at;
        // Leaves the rejected "<" out of the next search, so the range shrinks each round.
        // spells_at still sees all of s, so a match may run past end.
        end = at;
    }
    return std::string_view::npos;
}

// The first `count` characters of `text`; an invalid byte counts as one
// character and shows as U+FFFD.
std::string first_characters(std::string_view text, std::size_t count) {
    if (ve_core::utf8::is_valid(text)) return std::string(ve_core::utf8::first_scalars(text, count));
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[end]);
        // The lead byte suggests a length of 1 to 4; a stray continuation byte counts as 1.
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence that is cut short or malformed falls back to one byte. With E2 82 41, the
        // lead suggests 3 bytes, the check fails, and the three bytes count as three characters.
        if (len > text.size() - end || !ve_core::utf8::is_valid(text.substr(end, len))) len = 1;
        end += len;
    }
    return ve_core::utf8::lossy(text.substr(0, end));
}

// A generous guess at the written size of the brief, so the prompt is sized once.
std::size_t brief_estimate(const ProductBrief& b) {
    std::size_t n = 256;
    // A quarter extra leaves room for escapes, and 24 for quotes, key and indentation: 100 bytes
    // count as 149. The sum is used just to reserve memory, so a low guess costs a reallocation
    // and not a wrong result.
    auto text = [&n](const std::string& s) { n += s.size() + s.size() / 4 + 24; };
    auto maybe = [&](const std::optional<std::string>& s) {
        if (s) text(*s);
    };
    auto all = [&](const std::vector<std::string>& v) {
        for (const auto& s : v) text(s);
    };
    text(b.name);
    maybe(b.tagline);
    maybe(b.description);
    maybe(b.demo_direction);
    maybe(b.stack);
    maybe(b.logo);
    for (const auto& [name, value] : b.tokens.colors) {
        text(name);
        text(value);
    }
    all(b.tokens.fonts);
    all(b.tokens.radii);
    all(b.features);
    all(b.copy);
    all(b.reference_assets);
    return n;
}

std::size_t scene_estimate(const Scene& scene) {
    std::size_t estimate = 160;
    // Goes through pointers so the optional strings are not copied into the list.
    for (const auto* text : {&scene.feature, &scene.text, &scene.subtext, &scene.vo}) {
        if (*text) estimate += (*text)->size() + (*text)->size() / 4 + 24;
    }
    for (const auto& verb : scene.interactions) estimate += verb.size() + 12;
    return estimate;
}

}  // namespace

json::Result<std::string> scene_json(const Scene& scene) {
    std::string buffer;
    buffer.reserve(scene_estimate(scene));
    // The writer takes over the buffer, so the text goes into the capacity reserved above.
    json::Writer w(json::Layout::Pretty, std::move(buffer));
    json::write_record(w, scene, scene_record());
    return std::move(w).finish();
}

// The output order is frame line, brief, scene, component source if used, and closing request. An
// append added below should also be counted in the estimate.
Prompts synth_prompt(const ProductBrief& brief, const Scene& scene, std::span<const ComponentFile> components) {
    fmt::memory_buffer frame;
    fmt::format_to(std::back_inserter(frame), "Target frame: {}x{}px. Duration: {:.1f}s.\n\n", scene_width,
                   scene_height, static_cast<double>(scene.duration_secs));
    // Title and closing scenes get no component source, even when the caller passes some.
    const bool with_sources = scene.kind == SceneKind::Screen && !components.empty();
    std::size_t sources = 0;
    if (with_sources) {
        // Takes off the 2 that the estimate adds for the blank line of the branch without sources,
        // as that line is not written here.
        sources = components_head.size() - 2;
        for (const auto& c : components) sources += file_head.size() + c.rel.size() + 1 + c.source.size() + 2;
    }
    const std::size_t estimate = frame.size() + brief_head.size() + brief_estimate(brief) + scene_head.size() +
                                 scene_estimate(scene) + 2 + sources + closing.size();

    // Everything is written straight into the one prompt buffer; a brief or
    // scene that cannot be written shows as "{}".
    std::string user;
    user.reserve(estimate);
    // The fmt buffer has no terminating null, so its size has to be passed along.
    user.append(frame.data(), frame.size()).append(brief_head);
    if (!append_brief_json(user, brief).has_value()) user.append("{}");
    user.append(scene_head);
    if (!json::append_record(user, json::Layout::Pretty, scene, scene_record()).has_value()) user.append("{}");
    if (with_sources) {
        user.append(components_head);
        for (const auto& c : components) {
            user.append(file_head).append(c.rel).append(1, '\n').append(c.source).append("\n\n");
        }
    } else {
        user.append("\n\n");
    }
    user.append(closing);
    return Prompts{synth_system_prompt, std::move(user)};
}

// Text before and after the document is dropped. In "Here: <html></html> ok" start is 6, the
// closing tag is at 12 and end is 19, so 13 characters are returned.
ve_core::expected<std::string, std::string> extract_html_document(std::string_view reply) {
    std::size_t start = find_first_any_case(reply, "<!doctype html");
    // A doctype is preferred, so that it stays in the result; a bare html tag is the fallback.
    if (start == std::string_view::npos) start = find_first_any_case(reply, "<html");
    if (start == std::string_view::npos) return ve_core::unexpected(std::string(no_document));
    // Takes the last closing tag, so an earlier "</html>" inside a script string does not cut the
    // document short.
    const std::size_t last = find_last_any_case(reply, "</html>");
    if (last == std::string_view::npos) return ve_core::unexpected(std::string(no_closing));
    // 7 is the length of "</html>", which keeps the tag in the result.
    const std::size_t end = last + 7;
    // Without this test the length below would wrap: in "</html> <html>" end is 7 and start is 8.
    if (start >= end) return ve_core::unexpected(std::string(closing_first));
    return std::string(reply.substr(start, end - start));
}

// reply_len counts the bytes of the whole reply, while the head is limited to 300 characters, so a
// cut never falls inside a valid one.
std::string extract_failure_line(std::uint32_t scene_id, std::string_view error, std::string_view reply) {
    return fmt::format("[demo] synth scene {} extract failed: {} | reply_len={} | head: {}\n", scene_id, error,
                       reply.size(), first_characters(reply, head_scalars));
}

}  // namespace ve_brain::demo
