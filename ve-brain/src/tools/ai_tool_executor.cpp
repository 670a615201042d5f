#include "ve_brain/tools/ai_tool_executor.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ve_brain/orchestrator/tool_names.hpp"
// Speech, voice, Indian-language and transcription branches.
#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/indian_language_tools.hpp"
#include "ve_brain/tools/speech_tools.hpp"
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
    {"blur_background", NanoBanana, blur_background},
    {"cf_generate_image", WorkersAi, cf_generate_image},
    {"cf_generate_music", WorkersAi, cf_generate_music},
    {"cf_generate_video", WorkersAi, cf_generate_video},
    {"cf_text_to_speech", WorkersAi, cf_text_to_speech},
    {"chirp_transcribe", Chirp, providers::chirp::transcribe},
    {"clone_voice", Chirp, clone_voice},
    {"detect_logos", VideoIntelligence, detect_logos},
    {"detect_people_poses", VideoIntelligence, detect_people_poses},
    {"detect_shots", VideoIntelligence, detect_shots},
    {"edit_image_natural", NanoBanana, edit_image_natural},
    {"extract_video_text", VideoIntelligence, extract_video_text},
    {"find_object", Roboflow, find_object},
    {"generate_dialogue", GeminiTts, generate_dialogue},
    {"generate_music", Lyria, generate_music},
    {"generate_music_from_image", Lyria, generate_music_from_image},
    {"generate_speech", ElevenLabs, generate_speech},
    {"generate_video", Veo, providers::veo::tool_generate_video},
    {"get_primary_object", Roboflow, get_primary_object},
    {"imagen_generate", Imagen, imagen_generate},
    {"imagen_inpaint_insert", Imagen, imagen_inpaint_insert},
    {"imagen_inpaint_remove", Imagen, imagen_inpaint_remove},
    {"imagen_replace_background", Imagen, imagen_replace_background},
    {"remove_from_image", NanoBanana, remove_from_image},
    {"segment_image", Roboflow, segment_image},
    {"speak_indian", Sarvam, speak_indian},
    {"speak_with_cloned_voice", Chirp, speak_with_cloned_voice},
    {"speak_with_style", GeminiTts, speak_with_style},
    {"track_objects", VideoIntelligence, track_objects},
    {"transcribe_audio", Deepgram, transcribe_audio_tool},
    {"transcribe_indian", Sarvam, transcribe_indian},
    {"translate_text", Sarvam, translate_text},
    {"transliterate", Sarvam, transliterate},
    {"video_inpaint", Veo, providers::veo::tool_video_inpaint},
    {"video_interpolate", Veo, providers::veo::tool_video_interpolate},
    {"video_outpaint", Veo, video_outpaint},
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

const ExecutorTool* find_executor_tool(std::string_view name) {
    const auto it = std::ranges::lower_bound(executor_table, name, {}, &ExecutorTool::name);
    return it != executor_table.end() && it->name == name ? &*it : nullptr;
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

std::string_view not_configured_text(ServiceEntry entry) noexcept {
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

std::span<const ExecutorTool> executor_tools() noexcept { return executor_table; }

std::span<const std::string_view> editor_side_tool_names() noexcept { return editor_side_table; }

AiToolResult tool_failure(std::string tool, std::string text) {
    json::Object error;
    error.emplace("error", json::Value(std::move(text)));
    return AiToolResult{std::move(tool), json::Value(std::move(error)), false};
}

asio::awaitable<AiToolResult> execute_ai_tool(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    if (const ExecutorTool* tool = find_executor_tool(call.name)) {
        if (!service_configured(orchestrator, tool->needs)) {
            co_return tool_failure(call.name, std::string(not_configured_text(tool->needs)));
        }
        ToolOutcome outcome = co_await tool->branch(orchestrator, call.arguments);
        if (!outcome.has_value()) co_return tool_failure(call.name, std::move(outcome.error()));
        co_return AiToolResult{call.name, std::move(*outcome), true};
    }
    if (std::ranges::binary_search(editor_side_table, std::string_view(call.name))) {
        co_return AiToolResult{call.name, editor_action_note(call.name, call.arguments), true};
    }
    co_return tool_failure(call.name, "Unknown tool: " + call.name);
}

}  // namespace ve_brain
