/*
 * Answers a tool call the model has queued, by name: from a text built at compile time where
 * possible, otherwise by awaiting the tool's own branch. Two name lists, the tools run here and
 * the ones the editor runs, are merged at compile time into one hash table whose slots point back
 * into the lists and at the ready-made notes. Both public entry points go through
 * answer_before_branch, which checks the name, then the service, then the first argument, and
 * names a branch only when all three pass. The shared tables are constants, so lookups need no
 * locking. Static assertions tie the tables, buffer sizes and hash together, so a bad edit to a
 * list stops the build.
 */
#include "ve_brain/tools/ai_tool_executor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ve_brain/orchestrator/tool_names.hpp"
// Speech, voice, Indian-language and transcription branches.
#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/indian_language_tools.hpp"
#include "ve_brain/tools/speech_tools.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_brain/tools/transcription_tools.hpp"
#include "ve_brain/providers/veo/veo_tools.hpp"
#include "ve_brain/tools/image_tools.hpp"
#include "ve_brain/tools/music_tools.hpp"
#include "ve_brain/tools/segmentation_tools.hpp"
#include "ve_brain/tools/video_analysis_tools.hpp"
#include "ve_brain/tools/video_tools.hpp"
#include "ve_brain/tools/workers_ai_tools.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;

using enum ServiceEntry;

// Each row gives the name, the service that must be configured, the branch to await and the text
// argument checked before that branch runs. generate_dialogue and segment_image leave the last
// value out, so their calls reach the branch without that check. The row's index also selects its
// entry in missing_answers.
constexpr std::array<ExecutorTool, 36> executor_table{{
    {"blur_background", NanoBanana, blur_background, "image_base64"},
    {"cf_generate_image", WorkersAi, cf_generate_image, "prompt"},
    {"cf_generate_music", WorkersAi, cf_generate_music, "prompt"},
    {"cf_generate_video", WorkersAi, cf_generate_video, "prompt"},
    {"cf_text_to_speech", WorkersAi, cf_text_to_speech, "text"},
    {"chirp_transcribe", Chirp, providers::chirp::transcribe, "audio_base64"},
    {"clone_voice", Chirp, clone_voice, "audio_base64"},
    {"detect_logos", VideoIntelligence, detect_logos, "video_base64"},
    {"detect_people_poses", VideoIntelligence, detect_people_poses, "video_base64"},
    {"detect_shots", VideoIntelligence, detect_shots, "video_base64"},
    {"edit_image_natural", NanoBanana, edit_image_natural, "image_base64"},
    {"extract_video_text", VideoIntelligence, extract_video_text, "video_base64"},
    {"find_object", Roboflow, find_object, "image_url"},
    {"generate_dialogue", GeminiTts, generate_dialogue},
    {"generate_music", Lyria, generate_music, "prompt"},
    {"generate_music_from_image", Lyria, generate_music_from_image, "image_base64"},
    {"generate_speech", ElevenLabs, generate_speech, "text"},
    {"generate_video", Veo, providers::veo::tool_generate_video, "prompt"},
    {"get_primary_object", Roboflow, get_primary_object, "image_url"},
    {"imagen_generate", Imagen, imagen_generate, "prompt"},
    {"imagen_inpaint_insert", Imagen, imagen_inpaint_insert, "image_base64"},
    {"imagen_inpaint_remove", Imagen, imagen_inpaint_remove, "image_base64"},
    {"imagen_replace_background", Imagen, imagen_replace_background, "image_base64"},
    {"remove_from_image", NanoBanana, remove_from_image, "image_base64"},
    {"segment_image", Roboflow, segment_image},
    {"speak_indian", Sarvam, speak_indian, "text"},
    {"speak_with_cloned_voice", Chirp, speak_with_cloned_voice, "text"},
    {"speak_with_style", GeminiTts, speak_with_style, "text"},
    {"track_objects", VideoIntelligence, track_objects, "video_base64"},
    {"transcribe_audio", Deepgram, transcribe_audio_tool, "audio_url"},
    {"transcribe_indian", Sarvam, transcribe_indian, "audio_base64"},
    {"translate_text", Sarvam, translate_text, "text"},
    {"transliterate", Sarvam, transliterate, "text"},
    {"video_inpaint", Veo, providers::veo::tool_video_inpaint, "video_base64"},
    {"video_interpolate", Veo, providers::veo::tool_video_interpolate, "start_frame_base64"},
    {"video_outpaint", Veo, video_outpaint, "video_base64"},
}};

// The editing and playback tools that can reach the executor instead of the
// editor: the model gets a note telling the editor to run them.
constexpr std::array<std::string_view, 105> editor_side_table{
    "add_clip", "add_effect", "add_keyframe", "add_marker", "add_markers_from_objects", "add_markers_from_shots",
    "add_text", "add_text_behind_object", "add_track", "add_transition", "analyze_clip_objects",
    "analyze_clip_shots", "analyze_media", "analyze_video", "apply_masks_to_all_text_clips", "audio_crossfade",
    "audio_fade_in", "audio_fade_out", "clear_text_mask", "copy_clips", "create_gap", "crop_clip", "cut_clips",
    "delete_clip", "delete_keyframe", "delete_marker", "delete_text", "detach_audio", "disable_captions",
    "duplicate_clip", "edit_text", "export_audio", "export_frame", "export_video", "extend_edit",
    "extract_clip_frame", "extract_highlights", "generate_image", "generate_subtitles", "get_clip_info",
    "get_clip_video_base64", "get_history", "get_timeline_info", "go_to_end", "go_to_marker", "go_to_start",
    "group_clips", "import_generated_media", "insert_clip", "link_clips", "list_clips", "list_effects",
    "list_keyframes", "list_markers", "list_media", "mask_object", "move_clip", "normalize_audio", "nudge_clip",
    "outpaint_clip", "paste_clips", "pause", "play", "razor_all", "redo", "remove_effect", "remove_track",
    "remove_transition", "rename_marker", "rename_track", "reorder_tracks", "replace_clip_with_media",
    "reverse_clip", "ripple_delete", "ripple_trim", "roll_edit", "search_video_moments", "seek", "seek_relative",
    "set_caption_style", "set_clip_mute", "set_effect_param", "set_keyframe_value", "set_opacity", "set_pan",
    "set_position", "set_rotation", "set_scale", "set_speed", "set_text_mask", "set_track_state",
    "set_transition_duration", "set_volume", "slide_edit", "slip_edit", "split_at_shots", "split_clip",
    "step_frame", "style_text", "toggle_playback", "translate_captions", "trim_clip", "understand_video", "undo",
    "ungroup_clips",
};

// Strict less-than between neighbours rejects a repeated name as well as a misplaced one. The hash
// lookup itself does not depend on this order.
constexpr bool executor_table_sorted() {
    for (std::size_t i = 1; i < executor_table.size(); ++i) {
        if (!(executor_table[i - 1].name < executor_table[i].name)) return false;
    }
    return true;
}
static_assert(executor_table_sorted(), "the executor table must stay sorted, each name once");

constexpr bool editor_side_table_sorted() {
    for (std::size_t i = 1; i < editor_side_table.size(); ++i) {
        if (!(editor_side_table[i - 1] < editor_side_table[i])) return false;
    }
    return true;
}
static_assert(editor_side_table_sorted(), "the editor-side table must stay sorted, each name once");

// Answers that name no text of the call, written at compile time: dispatch
// hands them out without allocating.
template <std::size_t N>
struct FixedText {
    std::array<char, N> bytes{};
    std::size_t size = 0;
    // There is no bounds check here. While a constant is being built, a write past the array is a
    // compile error; at run time it would be undefined behaviour, so keep this to compile-time
    // use.
    constexpr void put(std::string_view part) {
        for (const char c : part) bytes[size++] = c;
    }
};

using FixedAnswer = FixedText<64>;
// The editor note of a call whose arguments are an empty object.
using FixedNote = FixedText<96>;

// Tells whether text can stand inside a JSON string unescaped. The cast matters where char is
// signed: a byte of 0x80 or above would otherwise compare as negative and be taken for a control
// character.
constexpr bool plain_text(std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// {"error":"<prefix><detail>"}
constexpr FixedAnswer fixed_error(std::string_view prefix, std::string_view detail) {
    FixedAnswer a;
    a.put(R"({"error":")");
    a.put(prefix);
    a.put(detail);
    a.put(R"("})");
    return a;
}

// The 2 is for the quotes around the name, and 64 is the room set aside for the fixed wording and
// the braces. That leaves 96 - 2 - 64 = 30 bytes for a name; the longest now,
// apply_masks_to_all_text_clips, has 29. A longer name needs a larger FixedNote.
constexpr bool editor_names_fit() {
    for (const std::string_view n : editor_side_table) {
        if (!plain_text(n) || n.size() + 2 + 64 > FixedNote{}.bytes.size()) return false;
    }
    return true;
}
static_assert(editor_names_fit(), "editor-side names need no escaping and their notes fit their buffer");

// Entry i belongs to editor_side_table[i], and make_name_slots relies on that pairing. The name
// goes in raw between quotes, which is valid only because editor_names_fit has ruled out
// characters that need escaping.
constexpr auto empty_argument_notes = [] {
    std::array<FixedNote, editor_side_table.size()> notes{};
    for (std::size_t i = 0; i < editor_side_table.size(); ++i) {
        FixedNote& n = notes[i];
        n.put(editor_note_text::before_name);
        n.put("\"");
        n.put(editor_side_table[i]);
        n.put("\"");
        n.put(editor_note_text::before_arguments);
        n.put("{}");
        n.put(editor_note_text::after_arguments);
    }
    return notes;
}();

// Dispatch looks every name up once, in one open-addressing table over both
// name lists: a call costs one hash and, for a known name, one comparison,
// instead of two binary searches of string comparisons.
struct NameSlot {
    std::string_view name;                // empty in a free slot
    const ExecutorTool* tool = nullptr;   // null for an editor-side name
    const FixedNote* note = nullptr;      // an editor-side name's note for empty arguments
};

// 9 bits give 512 slots. The two lists hold 36 + 105 = 141 names, and 3 * 141 = 423 fits, so well
// over half the slots stay free. Free slots keep probe runs short and are what ends a search for
// an unknown name.
constexpr std::size_t name_slot_bits = 9;
constexpr std::size_t name_slot_count = std::size_t{1} << name_slot_bits;
static_assert(name_slot_count >= 3 * (executor_table.size() + editor_side_table.size()));

// Eight bytes from `p` as one little-endian word: one load when the program runs.
constexpr std::uint64_t word_at(const char* p) noexcept {
    // memcpy cannot run in constant evaluation, so the table is built with the shifting loop below
    // and lookups use the load. Both must give the same word, or names placed at compile time
    // would not be found at run time; hence the little-endian condition.
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return w;
}

// From the length and the first and last eight bytes: names are short, so two
// loads and two multiplications tell them apart, and a long unknown name is
// never walked byte by byte.
constexpr std::size_t name_slot(std::string_view name) noexcept {
    const std::size_t n = name.size();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // For 8 to 15 bytes the two words overlap: crop_clip gives "crop_cli" and "rop_clip". Beyond
    // 16 bytes the middle is not hashed, so names that differ only there share a start slot and
    // are told apart by the comparison in find_name.
    if (n >= 8) {
        head = word_at(name.data());
        tail = word_at(name.data() + n - 8);
    } else {
        // Shorter names are packed byte by byte, since an eight-byte load would read past their
        // end. For example, "undo" becomes 0x6F646E75, with tail left at 0 and the length 4 mixed
        // in below.
        for (std::size_t i = 0; i < n; ++i) head |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    const std::uint64_t h = (head * 0x9E3779B97F4A7C15u) ^ ((tail + n) * 0xC2B2AE3D27D4EB4Fu);
    // Multiplication carries upwards, so the better mixed high half is folded into the low half
    // first. The shift is 32 - 9 = 23, which takes bits 23 to 31 of the result, and the mask
    // limits the index to 0 to 511.
    return static_cast<std::size_t>((h ^ (h >> 32)) >> (32 - name_slot_bits)) & (name_slot_count - 1);
}

constexpr std::array<NameSlot, name_slot_count> make_name_slots() {
    std::array<NameSlot, name_slot_count> slots{};
    // Linear probing: a taken slot sends the name to the next one, wrapping from 511 to 0.
    // find_name must step in the same way, or displaced names would be lost.
    const auto place = [&slots](std::string_view name, const ExecutorTool* tool, const FixedNote* note) {
        std::size_t i = name_slot(name);
        while (!slots[i].name.empty()) i = (i + 1) & (name_slot_count - 1);
        slots[i] = NameSlot{name, tool, note};
    };
    // Executor tools go in first, so a name present in both lists would be found as an executor
    // tool. The stored pointers refer to namespace-level constants and stay valid for the whole
    // program.
    for (const ExecutorTool& t : executor_table) place(t.name, &t, nullptr);
    for (std::size_t i = 0; i < editor_side_table.size(); ++i) {
        place(editor_side_table[i], nullptr, &empty_argument_notes[i]);
    }
    return slots;
}

constexpr std::array<NameSlot, name_slot_count> name_slots = make_name_slots();

// The most slots a lookup reads before it meets a free one.
constexpr std::size_t longest_probe() {
    std::size_t longest = 0;
    // Tries each slot as a start, so the bound holds for unknown names too, wherever they hash.
    // The 1 added to the run counts the free slot that ends the search. A new tool name that makes
    // a long cluster fails the assertion below.
    for (std::size_t start = 0; start < name_slot_count; ++start) {
        std::size_t run = 0;
        while (!name_slots[(start + run) & (name_slot_count - 1)].name.empty()) ++run;
        longest = std::max(longest, run + 1);
    }
    return longest;
}
static_assert(longest_probe() <= 8, "the name hash spreads the names over the table");

// The slot of a known name; null for any other (the empty name included).
const NameSlot* find_name(std::string_view name) noexcept {
    std::size_t i = name_slot(name);
    // The loop ends because the table has free slots. An empty name matches nothing: the free-slot
    // test comes first, and an occupied slot holds a name of a different length.
    for (;;) {
        const NameSlot& slot = name_slots[i];
        if (slot.name.empty()) return nullptr;
        if (slot.name.size() == name.size() && std::memcmp(slot.name.data(), name.data(), name.size()) == 0) {
            return &slot;
        }
        i = (i + 1) & (name_slot_count - 1);
    }
}

// The empty text for WorkersAi is never sent as an answer, because service_configured is always
// true for it. The return after the switch covers values outside the enumerators.
constexpr std::string_view not_configured(ServiceEntry entry) noexcept {
    switch (entry) {
    case WorkersAi: return "";
    case Deepgram: return "Deepgram not configured";
    case ElevenLabs: return "ElevenLabs not configured";
    case Sarvam: return "Sarvam AI not configured";
    case Roboflow: return "Roboflow SAM not configured";
    case Veo: return "Veo not configured";
    case Lyria: return "Lyria not configured";
    case Chirp: return "Chirp not configured";
    case GeminiTts: return "Gemini TTS not configured";
    case VideoIntelligence: return "Video Intelligence not configured";
    case NanoBanana: return "Nano Banana not configured";
    case Imagen: return "Imagen not configured";
    }
    return "";
}

// The number of entries here sizes not_configured_answers, which is indexed by enumerator value. A
// new service must be added here as well as to both switches, and the values must run from 0
// without gaps.
constexpr ServiceEntry service_entries[] = {WorkersAi, Deepgram, ElevenLabs, Sarvam, Roboflow, Veo,
                                             Lyria, Chirp, GeminiTts, VideoIntelligence, NanoBanana, Imagen};

constexpr auto not_configured_answers = [] {
    std::array<FixedAnswer, std::size(service_entries)> answers{};
    for (const ServiceEntry e : service_entries) {
        answers[static_cast<std::size_t>(e)] = fixed_error(not_configured(e), "");
    }
    return answers;
}();

// Entry i belongs to executor_table[i]; "prompt", for instance, gives {"error":"Missing prompt"}.
// Rows without a first argument get an entry too, but dispatch never reads it.
constexpr auto missing_answers = [] {
    std::array<FixedAnswer, executor_table.size()> answers{};
    for (std::size_t i = 0; i < executor_table.size(); ++i) {
        answers[i] = fixed_error("Missing ", executor_table[i].first_text);
    }
    return answers;
}();

// The wrapper {"error":" and "} takes 10 + 2 = 12 bytes, and "Missing " adds 8 more, which makes
// the 20 used for argument names. Changing the wording in fixed_error or missing_answers means
// changing these numbers.
constexpr bool fixed_answers_fit() {
    for (const ServiceEntry e : service_entries) {
        if (!plain_text(not_configured(e)) || not_configured(e).size() + 12 > FixedAnswer{}.bytes.size()) return false;
    }
    for (const ExecutorTool& t : executor_table) {
        if (!plain_text(t.first_text) || t.first_text.size() + 20 > FixedAnswer{}.bytes.size()) return false;
    }
    return true;
}
static_assert(fixed_answers_fit(), "fixed answers need no escaping and fit their buffer");

// The view points into the bytes of the argument itself, so pass only objects with static storage,
// as the callers here do; a temporary would leave it dangling.
template <std::size_t N>
ToolResult fixed(const FixedText<N>& text) noexcept {
    return ToolResult::from_static_text({text.bytes.data(), text.size});
}

// Only an object with no members counts. Null arguments or an empty array take the general
// editor_action_note path instead.
bool empty_object(const json::Value& v) noexcept { return v.is_object() && v.as_object().empty(); }

// The answer of a call that needs no branch; otherwise none, with `branch`
// set to the tool whose branch must run.
std::optional<AiToolResult> answer_before_branch(const Orchestrator& orchestrator, const QueuedToolCall& call,
                                                 const ExecutorTool*& branch) {
    // The order of checks decides which answer a call gets: with the service not configured and
    // the argument missing, the model hears about the service. `branch` is left untouched whenever
    // an answer is returned.
    const NameSlot* const slot = find_name(call.name);
    if (slot == nullptr) return unknown_tool_answer(call.name);
    // A known name is the table's own text, which the answer only views.
    const ToolName name = ToolName::lasting(slot->name);
    if (slot->tool == nullptr) {
        // Playback and history calls mostly come without arguments: their
        // note is the same text every time.
        return AiToolResult{name,
                            empty_object(call.arguments) ? fixed(*slot->note)
                                                         : editor_action_note(call.name, call.arguments),
                            true};
    }
    const ExecutorTool& tool = *slot->tool;
    if (!service_configured(orchestrator, tool.needs)) {
        return AiToolResult{name, fixed(not_configured_answers[static_cast<std::size_t>(tool.needs)]), false};
    }
    // The branch's own first check, answered here so that a call missing it
    // costs no branch frame.
    if (!tool.first_text.empty() && !text_argument(call.arguments, tool.first_text)) {
        // The slot's pointer refers to an element of executor_table, so subtracting the start of
        // the table gives the row index that missing_answers shares.
        return AiToolResult{name, fixed(missing_answers[static_cast<std::size_t>(&tool - executor_table.data())]),
                            false};
    }
    branch = &tool;
    return std::nullopt;
}

}  // namespace

// For the other services this tests only that a client is present, not that its service can be
// reached. WorkersAi has no client looked up here and always passes.
bool service_configured(const Orchestrator& orchestrator, ServiceEntry entry) {
    const ProviderClients& c = orchestrator.provider_clients;
    switch (entry) {
    case WorkersAi: return true;
    case Deepgram: return c.deepgram.has_value();
    case ElevenLabs: return c.elevenlabs.has_value();
    case Sarvam: return c.sarvam.has_value();
    case Lyria: return c.lyria.has_value();
    case Chirp: return c.chirp.has_value();
    case GeminiTts: return c.gemini_tts.has_value();
    case NanoBanana: return c.nano_banana.has_value();
    case Imagen: return c.imagen.has_value();
    case Veo: return c.veo.has_value();
    case Roboflow: return c.roboflow.has_value();
    case VideoIntelligence: return c.video_intelligence.has_value();
    }
    return false;
}

std::string_view not_configured_text(ServiceEntry entry) noexcept { return not_configured(entry); }

std::span<const ExecutorTool> executor_tools() noexcept { return executor_table; }

std::span<const std::string_view> editor_side_tool_names() noexcept { return editor_side_table; }

AiToolResult tool_failure(ToolName tool, std::string_view text) {
    return AiToolResult{std::move(tool), ToolResult::error(text), false};
}

// Gives the answer at once, without a coroutine, when no branch is needed. An empty result means
// the call has to go through execute_ai_tool, which repeats the same checks; the branch found here
// is dropped.
std::optional<AiToolResult> answer_without_branch(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    const ExecutorTool* branch = nullptr;
    return answer_before_branch(orchestrator, call, branch);
}

// Both parameters are references held across the suspension, so the caller must keep the
// orchestrator and the call alive until the awaitable finishes.
asio::awaitable<AiToolResult> execute_ai_tool(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    const ExecutorTool* tool = nullptr;
    // With no answer returned, `tool` has been set, so the dereference below never meets null.
    if (auto answer = answer_before_branch(orchestrator, call, tool)) co_return std::move(*answer);
    ToolOutcome outcome = co_await tool->branch(orchestrator, call.arguments);
    const ToolName name = ToolName::lasting(tool->name);
    // A failed branch becomes an ordinary result with its last field false, like the early error
    // answers, so callers see one form for both.
    if (!outcome.has_value()) co_return tool_failure(name, outcome.error());
    co_return AiToolResult{name, std::move(*outcome), true};
}

}  // namespace ve_brain
