#include "ve_brain/tools/ai_tool_executor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

// Dispatch looks every name up once, in one open-addressing table over both
// name lists: a call costs one hash and, for a known name, one comparison,
// instead of two binary searches of string comparisons.
struct NameSlot {
    std::string_view name;
    const ExecutorTool* tool = nullptr;  // null for an editor-side name
    bool used = false;
};

constexpr std::size_t name_slot_count = 512;  // a power of two, over three times the names
static_assert(name_slot_count >= 3 * (executor_table.size() + editor_side_table.size()));

constexpr std::size_t name_hash(std::string_view name) noexcept {
    // FNV-1a: short names, and an unknown name costs one pass over its bytes.
    std::uint32_t h = 2166136261u;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

constexpr std::array<NameSlot, name_slot_count> make_name_slots() {
    std::array<NameSlot, name_slot_count> slots{};
    const auto place = [&slots](std::string_view name, const ExecutorTool* tool) {
        std::size_t i = name_hash(name) & (name_slot_count - 1);
        while (slots[i].used) i = (i + 1) & (name_slot_count - 1);
        slots[i] = NameSlot{name, tool, true};
    };
    for (const ExecutorTool& t : executor_table) place(t.name, &t);
    for (const std::string_view n : editor_side_table) place(n, nullptr);
    return slots;
}

constexpr std::array<NameSlot, name_slot_count> name_slots = make_name_slots();

struct NameMatch {
    bool known = false;
    const ExecutorTool* tool = nullptr;
};

NameMatch find_name(std::string_view name) noexcept {
    std::size_t i = name_hash(name) & (name_slot_count - 1);
    for (;;) {
        const NameSlot& slot = name_slots[i];
        if (!slot.used) return {};
        if (slot.name == name) return NameMatch{true, slot.tool};
        i = (i + 1) & (name_slot_count - 1);
    }
}

// The answers that name no text of the call, {"error":"<text>"}, written at
// compile time: dispatch hands them out without allocating.
struct FixedAnswer {
    std::array<char, 64> bytes{};
    std::size_t size = 0;
};

constexpr bool plain_text(std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

constexpr FixedAnswer fixed_error(std::string_view prefix, std::string_view detail) {
    FixedAnswer a;
    const auto put = [&a](std::string_view part) {
        for (const char c : part) a.bytes[a.size++] = c;
    };
    put(R"({"error":")");
    put(prefix);
    put(detail);
    put(R"("})");
    return a;
}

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

constexpr ServiceEntry service_entries[] = {WorkersAi, Deepgram, ElevenLabs, Sarvam, Roboflow, Veo,
                                             Lyria, Chirp, GeminiTts, VideoIntelligence, NanoBanana, Imagen};

constexpr auto not_configured_answers = [] {
    std::array<FixedAnswer, std::size(service_entries)> answers{};
    for (const ServiceEntry e : service_entries) {
        answers[static_cast<std::size_t>(e)] = fixed_error(not_configured(e), "");
    }
    return answers;
}();

constexpr auto missing_answers = [] {
    std::array<FixedAnswer, executor_table.size()> answers{};
    for (std::size_t i = 0; i < executor_table.size(); ++i) {
        answers[i] = fixed_error("Missing ", executor_table[i].first_text);
    }
    return answers;
}();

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

ToolResult fixed(const FixedAnswer& answer) noexcept {
    return ToolResult::from_static_text({answer.bytes.data(), answer.size});
}

}  // namespace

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

AiToolResult tool_failure(std::string tool, std::string_view text) {
    return AiToolResult{std::move(tool), ToolResult::error(text), false};
}

std::optional<AiToolResult> answer_without_branch(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    const NameMatch match = find_name(call.name);
    if (!match.known) return AiToolResult{call.name, ToolResult::error("Unknown tool: ", call.name), false};
    if (match.tool == nullptr) return AiToolResult{call.name, editor_action_note(call.name, call.arguments), true};
    const ExecutorTool& tool = *match.tool;
    if (!service_configured(orchestrator, tool.needs)) {
        return AiToolResult{call.name, fixed(not_configured_answers[static_cast<std::size_t>(tool.needs)]), false};
    }
    // The branch's own first check, answered here so that a call missing it
    // costs no branch frame.
    if (!tool.first_text.empty() && !text_argument(call.arguments, tool.first_text)) {
        return AiToolResult{call.name, fixed(missing_answers[static_cast<std::size_t>(&tool - executor_table.data())]),
                            false};
    }
    return std::nullopt;
}

asio::awaitable<AiToolResult> execute_ai_tool(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    if (auto answer = answer_without_branch(orchestrator, call)) co_return std::move(*answer);
    // Known, configured and past its first check: a tool of the table.
    const ExecutorTool& tool = *find_name(call.name).tool;
    ToolOutcome outcome = co_await tool.branch(orchestrator, call.arguments);
    if (!outcome.has_value()) co_return tool_failure(call.name, outcome.error());
    co_return AiToolResult{call.name, std::move(*outcome), true};
}

}  // namespace ve_brain
