/*
 * Writes the prompt that asks a model for a storyboard and reads the scenes back from its reply. A
 * reply may carry prose around the JSON, so the first object is cut out by matching braces and
 * then read against the record descriptions of Storyboard and Scene. Each failure comes back as
 * text that says which of these steps did not succeed.
 */
#include "ve_brain/demo/director.hpp"

#include <fmt/format.h>

#include "ve_brain/demo/prompts.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_brain::demo {
namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;
using json::Presence;
using json::WriteRule;

// Absent, null or a string; written only when present.
template <auto Member>
constexpr json::Field<Scene> optional_text(std::string_view key) {
    return json::field<Scene, Member, k::Optional<k::String>>(key, Presence::OptionalDefaulted,
                                                              WriteRule::OmitWhenAbsent);
}

constexpr std::string_view no_object = "no JSON object found in director reply: ";

// Where the object that starts at `open` (a "{") ends: the index of its matching
// "}", or npos when the text ends first. Braces inside strings do not count.
std::size_t matching_brace(std::string_view s, std::size_t open) noexcept {
    // The count of open braces, 1 after the first character, as `open` must stand on a "{". In
    // {"a":"}"} the brace at index 6 lies inside a string and is passed over, so the result is 8.
    std::size_t depth = 0;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = open;
    while (i < n) {
        const char c = p[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i;
        } else if (c == '"') {
            // Inside a string only a quote or a backslash matters.
            ++i;
            for (;;) {
                while (i < n && p[i] != '"' && p[i] != '\\') ++i;
                // Also catches the case where the step over an escape went past the end of the
                // text.
                if (i >= n) return std::string_view::npos;
                // Leaves `i` on the closing quote; the step at the end of the outer loop moves
                // beyond it. Without that, the same quote would open a new string.
                if (p[i] == '"') break;
                i += 2;  // the backslash and the character it escapes
            }
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

// Describes how a Scene is read and written. The table and the description are static, so the
// returned reference stays valid and they are built once, on first use.
const json::RecordDescription<Scene>& scene_record() {
    using S = Scene;
    static const json::Field<S> fields[] = {
        json::field<S, &S::id, k::U32>("id"),
        json::field<S, &S::kind, k::Enum<SceneKind>>("kind"),
        optional_text<&S::feature>("feature"),
        optional_text<&S::text>("text"),
        optional_text<&S::subtext>("subtext"),
        optional_text<&S::vo>("vo"),
        json::field<S, &S::interactions, k::List<k::String>>("interactions", Presence::Defaulted,
                                                             WriteRule::OmitWhenEmpty),
        json::field<S, &S::duration_secs, k::PlainF32>("duration_secs"),
    };
    static const json::RecordDescription<S> d{"Scene", fields};
    return d;
}

// Scenes are read through scene_record(), so a change to a scene's fields there applies here as
// well.
const json::RecordDescription<Storyboard>& storyboard_record() {
    using S = Storyboard;
    static const json::Field<S> fields[] = {
        json::field<S, &S::scenes, k::List<json::RecordKind<Scene, &scene_record>>>("scenes"),
    };
    static const json::RecordDescription<S> d{"Storyboard", fields};
    return d;
}

Prompts director_prompt(const ProductBrief& brief) {
    constexpr std::string_view head = "Product brief:\n";
    constexpr std::string_view tail = "\n\nProduce the storyboard JSON now.";
    auto written = brief_json(brief);
    // A brief that cannot be written as JSON does not stop the request; the model is then given an
    // empty object.
    const std::string_view brief_text = written.has_value() ? std::string_view(*written) : std::string_view("{}");
    std::string user;
    // The exact final size, so the three appends need no further allocation.
    user.reserve(head.size() + brief_text.size() + tail.size());
    user.append(head).append(brief_text).append(tail);
    return Prompts{director_system_prompt, std::move(user)};
}

ve_core::expected<std::vector<Scene>, std::string> parse_storyboard(std::string_view reply) {
    const std::size_t open = reply.find('{');
    // Without any "{" the npos is carried over into `close`, so one test below covers both a reply
    // without an object and one that breaks off inside it.
    const std::size_t close = open == std::string_view::npos ? open : matching_brace(reply, open);
    if (close == std::string_view::npos) {
        std::string message;
        message.reserve(no_object.size() + reply.size());
        message.append(no_object).append(reply);
        return ve_core::unexpected(std::move(message));
    }
    // Text before and after the object is dropped. For the reply Sure: {"scenes":[]} ok the braces
    // are at 6 and 18, which gives 13 characters; that object can be read but is refused below for
    // having no scenes.
    const std::string_view object = reply.substr(open, close - open + 1);
    auto board = json::read_document(object, [](json::Reader& r) -> json::Result<Storyboard> {
        Storyboard out;
        auto read = json::read_record(r, out, storyboard_record());
        if (!read) return ve_core::unexpected(read.error());
        return out;
    });
    if (!board.has_value()) {
        // The message quotes the object that was cut out, not the whole reply, next to the
        // reader's own reason.
        return ve_core::unexpected(
            fmt::format("storyboard JSON did not match schema: {} \u2014 json: {}", board.error().text(), object));
    }
    if (board->scenes.empty()) return ve_core::unexpected(std::string("storyboard has no scenes"));
    return std::move(board->scenes);
}

}  // namespace ve_brain::demo
