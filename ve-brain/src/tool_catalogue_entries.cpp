// The assistant's tool catalogue, one row per tool in catalogue order. These texts
// are what the chat model reads: change them only on purpose, and review the
// fixture diff that follows.
#include "ve_brain/tool_catalogue.hpp"

namespace ve_brain {

namespace {

using enum ParamForm;
using enum Need;
using enum Offer;
using enum ToolShape;

// Built on first use: the rows hold initializer lists whose arrays live as long
// as the table itself.
const CatalogueTool* table_rows() {
    // A row gives its number, name, Offer value, description and parameters, and optionally a
    // shape. A parameter gives its name, form, choices, need and description, then the nested
    // fields that StepList reads. Choice, ChoiceList and UndescribedChoice need at least one
    // value, and names within one parameter list must differ, or building the catalogue trips an
    // invariant. UndescribedChoice drops its description, so text placed there would not reach the
    // model. A tool marked WithoutParams has its parameter list ignored. Row order is the order of
    // the catalogue.
    static const CatalogueTool rows[] = {
        {1, "set_plan", Offered,
         "Publish or update the visible task checklist for the current turn. Call this FIRST "
         "for any multi-step request (3+ steps) or any single step that involves slow "
         "generation (generate_video, generate_music, imagen, etc.). Replaces the previous "
         "list atomically — always send the FULL list, not a diff. Update statuses as you "
         "work: 'in_progress' on the current step before calling its tool, 'completed' after "
         "success. For long-running steps, call set_plan again with an updated 'active_form' "
         "to surface live progress (e.g. 'Generating intro video — frame 24/60'). Each step's "
         "'content' must be in plain user-language about THEIR project; never mention "
         "internal model/provider names. Skip this tool entirely for trivial 1-2 step "
         "requests.",
         {
             {"steps", StepList, {}, Required,
              "Full step list, replaces previous atomically.",
              {
                  {"content", Text, {}, Required,
                   "Static title shown when pending or completed (e.g. 'Generate intro video')."},
                  {"active_form", Text, {}, Optional,
                   "Live progress text shown only while in_progress (e.g. 'Generating intro "
                   "video — 18s'). Optional; falls back to content."},
                  {"status", UndescribedChoice, {"pending", "in_progress", "completed"}, Required, {}},
              }},
         }},
        {2, "clean_up", Withheld,
         "Clean up the active clip in ONE pass: remove silences / dead air AND filler words "
         "(um, uh) across the whole clip. Use this for 'clean up', 'tighten this up', 'cut "
         "the silences', 'remove the dead air', 'remove the ums/fillers'. This is the ONLY "
         "correct tool for bulk cleanup — do NOT emit many ripple_delete or split calls to do "
         "it yourself; this one tool computes and applies all the cuts. It runs off-thread "
         "(~30s to transcribe on first use, near-instant once transcribed) and the trimmed "
         "timeline appears automatically. After calling it, tell the user it is processing; "
         "do NOT claim it already finished.",
         {}, WithoutParams},
        {3, "add_clip", Offered,
         "Add a media clip to the timeline",
         {
             {"media_id", Text, {}, Required, "Media ID from the media pool"},
             {"track_index", Number, {}, Required, "Track index (0-based)"},
             {"timeline_start", Number, {}, Required, "Start position on timeline in seconds"},
             {"clip_type", Choice, {"video", "audio"}, Optional, "Clip type"},
         }},
        {4, "delete_clip", Offered,
         "Remove a clip from the timeline",
         {
             {"clip_id", Text, {}, Required, "Clip ID to delete"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
         }},
        {5, "move_clip", Offered,
         "Move a clip to a new position/track",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"new_track_index", Number, {}, Optional, "Target track index"},
             {"new_timeline_start", Number, {}, Optional, "Target timeline position in seconds"},
         }},
        {6, "duplicate_clip", Offered,
         "Duplicate a clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"target_track", Number, {}, Optional, "Target track (optional)"},
             {"target_time", Number, {}, Optional, "Target time (optional)"},
         }},
        {7, "copy_clips", Offered,
         "Copy clips to clipboard",
         {
             {"clip_ids", TextList, {}, Required, "Clip IDs to copy"},
             {"clip_types", ChoiceList, {"video", "audio"}, Required, "Clip types"},
         }},
        {8, "cut_clips", Offered,
         "Cut clips to clipboard",
         {
             {"clip_ids", TextList, {}, Required, "Clip IDs to cut"},
             {"clip_types", ChoiceList, {"video", "audio"}, Required, "Clip types"},
         }},
        {9, "paste_clips", Offered,
         "Paste clips from clipboard",
         {
             {"track_index", Number, {}, Required, "Target track"},
             {"timeline_start", Number, {}, Required, "Paste position in seconds"},
             {"track_kind", Choice, {"video", "audio"}, Required, "Track kind"},
         }},
        {10, "group_clips", Offered,
         "Group multiple clips together",
         {
             {"clip_ids", TextList, {}, Required, "Clip IDs"},
             {"clip_types", TextList, {}, Required, "Clip types"},
             {"name", Text, {}, Optional, "Group name (optional)"},
         }},
        {11, "ungroup_clips", Offered,
         "Ungroup clips",
         {
             {"group_id", Text, {}, Required, "Group ID"},
         }},
        {12, "link_clips", Offered,
         "Link audio and video clips",
         {
             {"clip_id_1", Text, {}, Required, "First clip ID"},
             {"clip_type_1", Choice, {"video", "audio"}, Required, "First clip type"},
             {"clip_id_2", Text, {}, Required, "Second clip ID"},
             {"clip_type_2", Choice, {"video", "audio"}, Required, "Second clip type"},
         }},
        {13, "create_gap", Offered,
         "Create a gap by pushing clips forward",
         {
             {"time", Number, {}, Required, "Position to create gap"},
             {"duration", Number, {}, Required, "Gap duration in seconds"},
         }},
        {14, "insert_clip", Offered,
         "Insert clip at position, pushing subsequent clips forward (ripple insert)",
         {
             {"media_id", Text, {}, Required, "Media ID"},
             {"track_index", Number, {}, Required, "Track index"},
             {"timeline_start", Number, {}, Required, "Insert position in seconds"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"ripple_all_tracks", Flag, {}, Optional, "Ripple all tracks (default true)"},
         }},
        {15, "trim_clip", Offered,
         "Adjust in/out points of a clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"source_in", Number, {}, Optional, "New source in point"},
             {"source_out", Number, {}, Optional, "New source out point"},
         }},
        {16, "split_clip", Offered,
         "Split a clip at a timestamp",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"time", Number, {}, Required, "Timeline time in seconds to split at"},
             {"clip_type", Choice, {"video", "audio"}, Optional, "Clip type"},
         }},
        {17, "razor_all", Offered,
         "Split all clips at a specific time",
         {
             {"time", Number, {}, Required, "Timeline time to razor"},
         }},
        {18, "ripple_trim", Offered,
         "Trim and shift following clips",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"edge", Choice, {"in", "out"}, Required, "Which edge"},
             {"delta", Number, {}, Required, "Trim amount in seconds"},
         }},
        {19, "ripple_delete", Offered,
         "Delete a time range and close the gap",
         {
             {"start_time", Number, {}, Required, "Range start"},
             {"end_time", Number, {}, Required, "Range end"},
         }},
        {20, "slip_edit", Offered,
         "Change source in/out without moving clip position",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"delta", Number, {}, Required, "Slip amount in seconds"},
         }},
        {21, "slide_edit", Offered,
         "Move clip while adjusting neighbors",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"delta", Number, {}, Required, "Slide amount in seconds"},
         }},
        {22, "roll_edit", Offered,
         "Move edit point between two adjacent clips",
         {
             {"left_clip_id", Text, {}, Required, "Left clip ID"},
             {"right_clip_id", Text, {}, Required, "Right clip ID"},
             {"delta", Number, {}, Required, "Roll amount in seconds"},
         }},
        {23, "extend_edit", Offered,
         "Extend clip edge to playhead position",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"edge", Choice, {"in", "out"}, Required, "Which edge"},
         }},
        {24, "nudge_clip", Offered,
         "Move clip by small amount",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"delta", Number, {}, Required, "Nudge amount in seconds"},
         }},
        {25, "set_scale", Offered,
         "Set video scale/zoom (1.0 = 100%)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"scale", Number, {}, Optional, "Scale factor"},
             {"scale_x", Number, {}, Optional, "X scale (optional)"},
             {"scale_y", Number, {}, Optional, "Y scale (optional)"},
         }},
        {26, "set_position", Offered,
         "Set video position (picture-in-picture)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"x", Number, {}, Required, "X position"},
             {"y", Number, {}, Required, "Y position"},
         }},
        {27, "set_rotation", Offered,
         "Set video rotation angle",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"angle", Number, {}, Required, "Rotation in degrees"},
         }},
        {28, "set_opacity", Offered,
         "Set video opacity (0.0-1.0)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"opacity", Number, {}, Required, "Opacity value 0.0-1.0"},
         }},
        {29, "crop_clip", Offered,
         "Crop video edges",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"left", Number, {}, Optional, "Left crop"},
             {"right", Number, {}, Optional, "Right crop"},
             {"top", Number, {}, Optional, "Top crop"},
             {"bottom", Number, {}, Optional, "Bottom crop"},
         }},
        {30, "set_volume", Offered,
         "Set audio clip volume (0.0-2.0, 1.0=normal)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"volume", Number, {}, Required, "Volume level"},
         }},
        {31, "set_pan", Offered,
         "Set audio pan (-1.0 left to 1.0 right)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"pan", Number, {}, Required, "Pan value -1.0 to 1.0"},
         }},
        {32, "set_clip_mute", Offered,
         "Mute/unmute audio clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"muted", Flag, {}, Required, "Mute state"},
         }},
        {33, "audio_fade_in", Offered,
         "Add fade in to audio",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"duration", Number, {}, Required, "Fade duration in seconds"},
             {"curve", Choice, {"linear", "exponential", "logarithmic"}, Optional, "Curve type"},
         }},
        {34, "audio_fade_out", Offered,
         "Add fade out to audio",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"duration", Number, {}, Required, "Fade duration in seconds"},
             {"curve", Choice, {"linear", "exponential", "logarithmic"}, Optional, "Curve type"},
         }},
        {35, "audio_crossfade", Offered,
         "Crossfade between two audio clips",
         {
             {"clip_id_1", Text, {}, Required, "First clip ID"},
             {"clip_id_2", Text, {}, Required, "Second clip ID"},
             {"duration", Number, {}, Required, "Crossfade duration"},
         }},
        {36, "normalize_audio", Offered,
         "Normalize audio levels",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"target_db", Number, {}, Optional, "Target dB (default -3.0)"},
         }},
        {37, "detach_audio", Offered,
         "Detach audio from video clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"target_track", Number, {}, Optional, "Target audio track (optional)"},
         }},
        {38, "set_speed", Offered,
         "Change playback speed (0.1-10.0, 1.0=normal)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"speed", Number, {}, Required, "Speed factor"},
             {"ripple", Flag, {}, Optional, "Adjust timeline (optional)"},
         }},
        {39, "reverse_clip", Offered,
         "Reverse clip playback",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
         }},
        {40, "add_transition", Offered,
         "Add transition effect to clip edge. For transition BETWEEN clips A→B: add to A "
         "edge=end AND B edge=start.",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"edge", Choice, {"start", "end"}, Required, "Which edge"},
             {"transition_type", Choice,
              {"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris", "custom"},
              Required, "Transition type"},
             {"duration", Number, {}, Required, "Transition duration in seconds"},
         }},
        {41, "remove_transition", Offered,
         "Remove transition from clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"edge", Choice, {"start", "end"}, Required, "Which edge"},
         }},
        {42, "set_transition_duration", Offered,
         "Change transition duration",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"edge", Choice, {"start", "end"}, Required, "Which edge"},
             {"duration", Number, {}, Required, "New duration"},
         }},
        {43, "add_text", Offered,
         "Add text overlay to timeline",
         {
             {"track_index", Number, {}, Required, "Track index"},
             {"timeline_start", Number, {}, Required, "Start position"},
             {"duration", Number, {}, Required, "Duration in seconds"},
             {"text", Text, {}, Required, "Text content"},
             {"font", Text, {}, Optional, "Font name (optional)"},
             {"font_size", Number, {}, Optional, "Font size (optional)"},
             {"color", Text, {}, Optional, "Hex color (optional)"},
         }},
        {44, "edit_text", Offered,
         "Edit text content of a text clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"text", Text, {}, Required, "New text content"},
         }},
        {45, "delete_text", Offered,
         "Remove a text clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
         }},
        {46, "style_text", Offered,
         "Style text (font, color, size)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"font", Text, {}, Optional, "Font name"},
             {"font_size", Number, {}, Optional, "Font size"},
             {"color", Text, {}, Optional, "Hex color"},
             {"background_color", Text, {}, Optional, "Background hex color"},
         }},
        {47, "generate_subtitles", Offered,
         "Enable live word-by-word captions for the timeline. Captions are generated on the "
         "fly from the video's speech transcript and highlight each word as it's spoken (no "
         "separate text clips are created). Transcribes automatically if needed. If the user "
         "wants subtitles in a DIFFERENT language than the audio (e.g. English subtitles for "
         "Japanese dialogue), call this first, then translate_captions — NEVER fake subtitles "
         "with add_text clips.",
         {
             {"style", Choice, {"karaoke_highlight", "word_reveal", "bold_green", "boxed"}, Optional,
              "Caption look (default karaoke_highlight): 'karaoke_highlight' = line stays "
              "visible, spoken word turns yellow; 'word_reveal' = words pop in one at a "
              "time; 'bold_green' = bigger, spoken word snaps to lime green; 'boxed' = "
              "white text in a solid box, spoken word turns yellow"},
         }},
        {48, "analyze_video", Offered,
         "Answer a question about, or summarize, what is actually IN the video on the "
         "timeline — the real footage: scenes, people, objects, what is shown and said. Use "
         "this for ANY request about the video's CONTENT: 'what is this video about', "
         "'summarize the video', 'what happens at the end', 'who is in it', 'find where they "
         "talk about X'. Powered by TwelveLabs video understanding. This is NOT for the "
         "chat/conversation — only the footage. Pass the user's question (for a general "
         "request, pass a summary request).",
         {
             {"question", Text, {}, Required,
              "The question to answer about the video's content, e.g. 'summarize this "
              "video with its key moments and timestamps'"},
         }},
        {49, "extract_highlights", Offered,
         "Find the strongest standalone moments in the video on the timeline and add each to "
         "the media pool as a separate clip. Use when the user wants highlights, key/best "
         "moments, or clips for social / shorts / reels from the video.",
         {}},
        {50, "translate_captions", Offered,
         "Translate the live caption layer into another language while keeping the original "
         "speech timing (proper subtitles, like Netflix). Requires a transcript: if there is "
         "none yet, call generate_subtitles first, wait for it to complete, then call this. "
         "Use this whenever the user asks for subtitles in a language different from the "
         "spoken audio — do NOT add static text clips for that.",
         {
             {"target_language", Text, {}, Required,
              "Language to translate the captions into, e.g. 'english', 'spanish', "
              "'japanese'"},
         }},
        {51, "disable_captions", Offered,
         "Turn OFF the live caption layer (the word-by-word subtitles enabled by "
         "generate_subtitles / translate_captions). Use when the user asks to remove or hide "
         "captions/subtitles and there are no matching text clips on the timeline. "
         "Re-enabling later with generate_subtitles is instant (the transcript stays cached).",
         {}},
        {52, "set_caption_style", Offered,
         "Change the LOOK of the live captions created by generate_subtitles: colours, size, "
         "font, position, outline, or background box. Only pass the properties you want to "
         "change — everything else keeps its current value, and changes stack across calls "
         "(set the colour now, the size later). Colours are hex like '#FF3B30'. "
         "'highlight_color' is the spoken/active word; 'text_color' is the resting words. If "
         "captions aren't enabled yet, call generate_subtitles first, then this.",
         {
             {"highlight_color", Text, {}, Optional,
              "Hex colour for the spoken/active word, e.g. '#FFE047'"},
             {"text_color", Text, {}, Optional,
              "Hex colour for the resting (not-yet-spoken) words, e.g. '#FFFFFF'"},
             {"outline_color", Text, {}, Optional, "Hex colour of the text outline/stroke"},
             {"background_color", Text, {}, Optional, "Hex colour of the background box or shadow"},
             {"font", Text, {}, Optional,
              "Font family name (must be installed), e.g. 'Arial', 'Montserrat'"},
             {"font_size", Number, {}, Optional,
              "Font size in points (authored against the canvas size)"},
             {"bold", Flag, {}, Optional, "Bold weight on/off"},
             {"outline_width", Number, {}, Optional, "Outline/stroke thickness in pixels (0 = none)"},
             {"position", Choice, {"top", "middle", "bottom"}, Optional,
              "Vertical placement on the frame"},
             {"background_box", Flag, {}, Optional,
              "true = solid box behind the text, false = outline only"},
             {"preset", Choice, {"karaoke_highlight", "word_reveal", "bold_green", "boxed"}, Optional,
              "Optionally switch the base look first, then apply the tweaks above"},
             {"reset", Flag, {}, Optional,
              "true = discard all custom tweaks and return to the preset's default look"},
         }},
        {53, "mask_object", Withheld,
         "Segment and mask a character/object in the video preview using AI (SAM). "
         "object_class must be simple: person, car, dog, etc.",
         {
             {"object_class", Text, {}, Optional,
              "Simple class name: person, car, dog, etc. (default: person)"},
             {"selection", Choice,
              {"largest", "smallest", "left", "right", "center", "all"},
              Optional, "Which object to mask"},
             {"time", Number, {}, Optional, "Seek to this time before masking (seconds)"},
         }},
        {54, "add_text_behind_object", Withheld,
         "Add text that appears BEHIND a person/object using AI segmentation",
         {
             {"text", Text, {}, Required, "Text to display"},
             {"object_class", Text, {}, Optional, "Object class (default: person)"},
             {"track_index", Number, {}, Optional, "Track index"},
             {"timeline_start", Number, {}, Optional, "Start position"},
             {"duration", Number, {}, Optional, "Duration"},
             {"font_size", Number, {}, Optional, "Font size"},
             {"color", Text, {}, Optional, "Hex color"},
             {"feather", Number, {}, Optional, "Soft edge feather 0.0-1.0"},
         }},
        {55, "set_text_mask", Withheld,
         "Apply segmentation mask to text clip for text-behind effect",
         {
             {"clip_id", Text, {}, Required, "Text clip ID"},
             {"object_class", Text, {}, Optional, "Object class"},
             {"feather", Number, {}, Optional, "Feather 0.0-1.0"},
         }},
        {56, "clear_text_mask", Withheld,
         "Remove mask from a text clip",
         {
             {"clip_id", Text, {}, Required, "Text clip ID"},
         }},
        {57, "apply_masks_to_all_text_clips", Withheld,
         "Apply text-behind-object masks to ALL text clips/subtitles",
         {
             {"object_class", Text, {}, Optional, "Object class (default: person)"},
             {"feather", Number, {}, Optional, "Feather 0.0-1.0"},
         }},
        {58, "add_marker", Offered,
         "Add marker at time",
         {
             {"time", Number, {}, Required, "Timeline time"},
             {"name", Text, {}, Required, "Marker name"},
             {"color", Choice,
              {"red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink", "white"},
              Optional, "Color"},
             {"comment", Text, {}, Optional, "Comment (optional)"},
         }},
        {59, "delete_marker", Offered,
         "Remove marker",
         {
             {"marker_id", Text, {}, Required, "Marker ID"},
         }},
        {60, "go_to_marker", Offered,
         "Navigate to marker",
         {
             {"marker_id", Text, {}, Required, "Marker ID"},
         }},
        {61, "list_markers", Offered,
         "List all markers",
         {}, WithoutParams},
        {62, "rename_marker", Offered,
         "Rename marker",
         {
             {"marker_id", Text, {}, Required, "Marker ID"},
             {"name", Text, {}, Required, "New name"},
         }},
        {63, "add_keyframe", Offered,
         "Add animation keyframe",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"property", Choice,
              {"opacity", "scale", "scale_x", "scale_y", "position_x", "position_y", "rotation",
               "volume", "pan"},
              Required, "Property"},
             {"time", Number, {}, Required, "Timeline time"},
             {"value", Number, {}, Required, "Value"},
             {"interpolation", Choice,
              {"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"},
              Optional, "Interpolation"},
         }},
        {64, "delete_keyframe", Offered,
         "Remove keyframe",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"property", Text, {}, Required, "Property name"},
             {"time", Number, {}, Required, "Time"},
         }},
        {65, "set_keyframe_value", Offered,
         "Update keyframe value",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"property", Text, {}, Required, "Property name"},
             {"time", Number, {}, Required, "Time"},
             {"value", Number, {}, Required, "New value"},
             {"interpolation", Text, {}, Optional, "Interpolation type (optional)"},
         }},
        {66, "list_keyframes", Offered,
         "List keyframes for a property",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"property", Text, {}, Optional, "Property name (optional, lists all if omitted)"},
         }},
        {67, "add_effect", Offered,
         "Add effect to clip (blur, sharpen, color_correct, etc.)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"effect_name", Text, {}, Required, "Effect name"},
             {"params", Object, {}, Optional, "Effect parameters"},
         }},
        {68, "remove_effect", Offered,
         "Remove effect from clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"effect_name", Text, {}, Required, "Effect name"},
         }},
        {69, "set_effect_param", Offered,
         "Set effect parameter",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"effect_name", Text, {}, Required, "Effect name"},
             {"param_name", Text, {}, Required, "Parameter name"},
             {"value", AnyValue, {}, Required, "Parameter value"},
         }},
        {70, "list_effects", Offered,
         "List available effects",
         {}, WithoutParams},
        {71, "add_track", Offered,
         "Add new track",
         {
             {"kind", Choice, {"video", "audio"}, Required, "Track kind"},
             {"position", Number, {}, Optional, "Position (optional)"},
             {"name", Text, {}, Optional, "Track name (optional)"},
         }},
        {72, "remove_track", Offered,
         "Remove a track",
         {
             {"kind", Choice, {"video", "audio"}, Required, "Track kind"},
             {"index", Number, {}, Required, "Track index"},
             {"delete_clips", Flag, {}, Optional, "Delete clips on track (default true)"},
         }},
        {73, "rename_track", Offered,
         "Rename a track",
         {
             {"kind", Choice, {"video", "audio"}, Required, "Track kind"},
             {"index", Number, {}, Required, "Track index"},
             {"name", Text, {}, Required, "New name"},
         }},
        {74, "set_track_state", Offered,
         "Set track mute/lock state",
         {
             {"kind", Choice, {"video", "audio"}, Required, "Track kind"},
             {"index", Number, {}, Required, "Track index"},
             {"muted", Flag, {}, Optional, "Mute state"},
             {"locked", Flag, {}, Optional, "Lock state"},
         }},
        {75, "reorder_tracks", Offered,
         "Reorder tracks",
         {
             {"kind", Choice, {"video", "audio"}, Required, "Track kind"},
             {"from_index", Number, {}, Required, "Source index"},
             {"to_index", Number, {}, Required, "Target index"},
         }},
        {76, "play", Offered,
         "Start playback",
         {}, WithoutParams},
        {77, "pause", Offered,
         "Pause playback",
         {}, WithoutParams},
        {78, "toggle_playback", Offered,
         "Toggle play/pause",
         {}, WithoutParams},
        {79, "seek", Offered,
         "Seek to specific time",
         {
             {"time", Number, {}, Required, "Time in seconds"},
         }},
        {80, "seek_relative", Offered,
         "Seek relative to current position",
         {
             {"delta", Number, {}, Required, "Offset in seconds (positive=forward, negative=back)"},
         }},
        {81, "step_frame", Offered,
         "Step forward/backward by frames",
         {
             {"direction", Choice, {"forward", "backward"}, Required, "Direction"},
             {"count", Number, {}, Optional, "Number of frames (default 1)"},
         }},
        {82, "go_to_start", Offered,
         "Go to timeline start",
         {}, WithoutParams},
        {83, "go_to_end", Offered,
         "Go to timeline end",
         {}, WithoutParams},
        {84, "export_video", Offered,
         "Export project as video file",
         {
             {"output_path", Text, {}, Required, "Output file path"},
             {"codec", Choice, {"h264", "h265", "vp9", "av1", "prores"}, Optional, "Codec"},
             {"width", Number, {}, Optional, "Width (optional)"},
             {"height", Number, {}, Optional, "Height (optional)"},
             {"frame_rate", Number, {}, Optional, "Frame rate (optional)"},
             {"bitrate", Number, {}, Optional, "Bitrate (optional)"},
         }},
        {85, "export_audio", Offered,
         "Export audio only",
         {
             {"output_path", Text, {}, Required, "Output file path"},
             {"codec", Choice, {"aac", "mp3", "wav", "flac", "opus"}, Optional, "Codec"},
             {"bitrate", Number, {}, Optional, "Bitrate (optional)"},
             {"sample_rate", Number, {}, Optional, "Sample rate (optional)"},
         }},
        {86, "export_frame", Offered,
         "Export single frame as image",
         {
             {"output_path", Text, {}, Required, "Output file path"},
             {"time", Number, {}, Required, "Time in seconds"},
             {"format", Choice, {"png", "jpeg", "webp"}, Optional, "Format"},
             {"width", Number, {}, Optional, "Width (optional)"},
             {"height", Number, {}, Optional, "Height (optional)"},
         }},
        {87, "get_timeline_info", Offered,
         "Get timeline duration, clip counts, etc.",
         {}, WithoutParams},
        {88, "get_clip_info", Offered,
         "Get info about a specific clip",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
         }},
        {89, "list_clips", Offered,
         "List all clips on timeline",
         {
             {"track_index", Number, {}, Optional, "Track index (optional)"},
             {"track_type", Choice, {"video", "audio"}, Optional, "Track type"},
         }},
        {90, "list_media", Offered,
         "List all media files in the media pool with their IDs, names, durations, and types. "
         "Use this to find media_id values for add_clip or analyze_media.",
         {}, WithoutParams},
        {91, "undo", Offered,
         "Undo last action",
         {
             {"steps", Number, {}, Optional, "Number of steps (default 1)"},
         }},
        {92, "redo", Offered,
         "Redo undone action",
         {
             {"steps", Number, {}, Optional, "Number of steps (default 1)"},
         }},
        {93, "get_history", Offered,
         "Get edit history",
         {
             {"limit", Number, {}, Optional, "Max entries to return"},
         }},
        {94, "import_generated_media", Withheld,
         "Import AI-generated content to media pool for timeline use",
         {
             {"content_base64", Text, {}, Required, "Base64 audio/video/image data"},
             {"filename", Text, {}, Required, "File name"},
             {"media_type", Choice, {"video", "audio", "image"}, Required, "Media type"},
             {"add_to_timeline", Flag, {}, Optional, "Add to timeline immediately"},
             {"timeline_position", Number, {}, Optional, "Timeline position (optional)"},
         }},
        {95, "extract_clip_frame", Offered,
         "Extract a frame from a video clip at a specific time",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"time", Number, {}, Required, "Timeline time in seconds"},
         }},
        {96, "replace_clip_with_media", Withheld,
         "Replace clip content with AI-edited media (keeps timeline position)",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"clip_type", Choice, {"video", "audio"}, Required, "Clip type"},
             {"content_base64", Text, {}, Required, "Base64 data"},
             {"media_type", Choice, {"video", "audio", "image"}, Required, "Media type"},
             {"keep_duration", Flag, {}, Optional, "Keep original duration (default true)"},
         }},
        {97, "analyze_clip_shots", Withheld,
         "Detect shot/scene changes in a video clip. Handles everything internally.",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"add_markers", Flag, {}, Optional, "Add markers at shot boundaries (default true)"},
             {"marker_color", Text, {}, Optional, "Marker color (optional)"},
         }},
        {98, "analyze_clip_objects", Withheld,
         "Track objects in a video clip. Handles everything internally.",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"add_markers", Flag, {}, Optional, "Add markers where objects appear (default true)"},
             {"marker_color", Text, {}, Optional, "Marker color (optional)"},
         }},
        {99, "split_at_shots", Withheld,
         "Split a video clip at detected shot boundaries",
         {
             {"shots", ObjectList, {}, Required, "Shot list from analyze_clip_shots"},
             {"clip_id", Text, {}, Required, "Clip ID"},
         }},
        {100, "add_markers_from_shots", Withheld,
         "Add markers at shot boundaries manually",
         {
             {"shots", ObjectList, {}, Required, "Shot list"},
             {"clip_id", Text, {}, Optional, "Clip ID (optional)"},
             {"color", Text, {}, Optional, "Marker color (optional)"},
         }},
        {101, "add_markers_from_objects", Withheld,
         "Add markers where tracked objects first appear",
         {
             {"objects", ObjectList, {}, Required, "Object list"},
             {"clip_id", Text, {}, Optional, "Clip ID (optional)"},
             {"color", Text, {}, Optional, "Marker color (optional)"},
         }},
        {102, "get_clip_video_base64", Withheld,
         "Get video data as base64 for manual analysis",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
         }},
        {103, "transcribe_audio", Withheld,
         "Transcribe audio to text with high accuracy",
         {
             {"audio_url", Text, {}, Required, "URL of audio to transcribe"},
         }},
        {104, "generate_speech", Withheld,
         "Generate natural-sounding speech from text",
         {
             {"text", Text, {}, Required, "Text to speak"},
             {"voice_id", Text, {}, Optional, "Voice ID (optional, default: Rachel)"},
         }},
        {105, "translate_text", Withheld,
         "Translate between Indian languages",
         {
             {"text", Text, {}, Required, "Text to translate"},
             {"source", Text, {}, Optional, "Source language (english, hindi, tamil, telugu, etc.)"},
             {"target", Text, {}, Required, "Target language"},
         }},
        {106, "transcribe_indian", Withheld,
         "Transcribe Indian language audio",
         {
             {"audio_base64", Text, {}, Required, "Base64 audio data"},
             {"language", Text, {}, Required, "Language (hindi, tamil, telugu, etc.)"},
         }},
        {107, "speak_indian", Withheld,
         "Generate speech in Indian languages",
         {
             {"text", Text, {}, Required, "Text to speak"},
             {"language", Text, {}, Required, "Language (hindi, tamil, telugu, etc.)"},
         }},
        {108, "transliterate", Withheld,
         "Convert between scripts (e.g., namaste → नमस्ते)",
         {
             {"text", Text, {}, Required, "Text to transliterate"},
             {"source", Text, {}, Required, "Source script (e.g., english)"},
             {"target", Text, {}, Required, "Target script (e.g., hindi)"},
         }},
        {109, "segment_image", Withheld,
         "Segment all objects in an image using SAM",
         {
             {"image_url", Text, {}, Optional, "Image URL"},
             {"image_base64", Text, {}, Optional, "Base64 image data (alternative to URL)"},
         }},
        {110, "find_object", Withheld,
         "Find specific object types in an image",
         {
             {"image_url", Text, {}, Optional, "Image URL"},
             {"object_class", Text, {}, Required, "Object class to find (person, car, etc.)"},
         }},
        {111, "get_primary_object", Withheld,
         "Get the main/largest object in an image",
         {
             {"image_url", Text, {}, Required, "Image URL"},
         }},
        {112, "video_inpaint", Withheld,
         "Remove objects from video frame-by-frame",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
             {"prompt", Text, {}, Required, "What to remove/inpaint"},
             {"mask_base64", Text, {}, Optional, "Mask data (optional)"},
         }},
        {113, "video_outpaint", Withheld,
         "Extend video frame boundaries (aspect ratio conversion)",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
             {"target_ratio", Choice, {"16:9", "9:16", "1:1", "4:3"}, Required, "Target aspect ratio"},
             {"prompt", Text, {}, Required, "Description of extended content"},
         }},
        {114, "video_interpolate", Withheld,
         "Generate smooth frames between two keyframes",
         {
             {"start_frame_base64", Text, {}, Required, "Start frame base64"},
             {"end_frame_base64", Text, {}, Required, "End frame base64"},
             {"frame_count", Number, {}, Required, "Number of frames to generate"},
             {"fps", Number, {}, Required, "Target FPS"},
             {"prompt", Text, {}, Optional, "Description (optional)"},
         }},
        {115, "generate_video", Withheld,
         "Generate video from text prompt",
         {
             {"prompt", Text, {}, Required, "Video description"},
             {"name", Text, {}, Optional,
              "Short descriptive name (3-5 words, e.g. 'misty-forest-walk', "
              "'rainy-cafe-window'). Shown in the media bin and used for the file on disk. "
              "Optional but strongly preferred — without it the bin shows the raw prompt, "
              "which is usually too long. Skip only when the prompt itself is already "
              "short and clean."},
             {"duration_seconds", Number, {}, Optional, "Duration 5-8 seconds"},
             {"aspect_ratio", Choice, {"16:9", "9:16", "1:1"}, Optional, "Aspect ratio"},
         }},
        {116, "generate_music", Withheld,
         "Generate AI music. The model decides the duration based on user intent and the "
         "timeline context (shown in [Current Editor State] each turn). Heuristics:\n"
         "  - 'music for this clip / video / scene' → match the relevant clip's duration, or "
         "add 1-2s tail for fade-out\n"
         "  - 'background track for the timeline' → match the timeline's total duration\n"
         "  - 'a short loop' → 8-15s\n"
         "  - 'standalone song / open-ended track' → 30-60s\n"
         "  Mood/genre go in `prompt` (e.g. 'tense orchestral cue'); the editor's pacing hint "
         "can guide that. The result is added to the timeline as an audio clip.",
         {
             {"prompt", Text, {}, Required,
              "Music description, including mood and genre (e.g., 'upbeat electronic with "
              "synths', 'tense orchestral cue, slow build', 'lo-fi hip-hop, rainy mood'). "
              "The pacing hint from the editor state is a useful guide."},
             {"name", Text, {}, Optional,
              "Short descriptive name (3-5 words, e.g. 'sunset-piano', 'tense-chase-loop', "
              "'intro-soundtrack'). Shown in the media bin and used for the file on disk. "
              "Strongly preferred."},
             {"duration_seconds", Number, {}, Required,
              "Length of the music in seconds (5-180). Pick based on user intent + "
              "timeline context — see the heuristics in this tool's description."},
             {"negative_prompt", Text, {}, Optional,
              "What to avoid (optional, e.g. 'vocals, lyrics, drums')"},
         }},
        {117, "generate_music_from_image", Withheld,
         "Generate mood-matched music from a video frame.",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"duration_seconds", Number, {}, Required, "Length in seconds (5-180)"},
         }},
        {118, "clone_voice", Withheld,
         "Create a voice model from 10 seconds of audio",
         {
             {"audio_base64", Text, {}, Required, "Base64 audio data (10+ seconds)"},
             {"language", Text, {}, Required, "Language code (en-US, de-DE, etc.)"},
         }},
        {119, "speak_with_cloned_voice", Withheld,
         "Generate speech using a cloned voice",
         {
             {"text", Text, {}, Required, "Text to speak"},
             {"voice_key", Text, {}, Required, "Voice cloning key"},
             {"target_language", Text, {}, Optional, "Target language for cross-language (optional)"},
         }},
        {120, "chirp_transcribe", Withheld,
         "Transcribe audio with speaker diarization",
         {
             {"audio_base64", Text, {}, Required, "Base64 audio data"},
             {"enable_diarization", Flag, {}, Optional, "Enable speaker detection"},
             {"max_speakers", Number, {}, Optional, "Max number of speakers (optional)"},
         }},
        {121, "generate_dialogue", Withheld,
         "Generate multi-speaker conversation audio",
         {
             {"speakers", ObjectList, {}, Required, "Speaker definitions [{id, voice, style}]"},
             {"dialogue", ObjectList, {}, Required, "Dialogue lines [{speaker_id, text}]"},
         }},
        {122, "speak_with_style", Withheld,
         "Generate speech with style control",
         {
             {"text", Text, {}, Required, "Text to speak"},
             {"voice", Text, {}, Required, "Voice name (Aoede, Charon, Fenrir, etc.)"},
             {"style_prompt", Text, {}, Required, "Style description (e.g., speak excitedly)"},
         }},
        {123, "detect_shots", Withheld,
         "Detect shot/scene changes in video (raw API)",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
         }},
        {124, "track_objects", Withheld,
         "Track objects across video frames (raw API)",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
         }},
        {125, "detect_logos", Withheld,
         "Detect brand logos in video",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
         }},
        {126, "extract_video_text", Withheld,
         "Extract text/OCR from video",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
         }},
        {127, "detect_people_poses", Withheld,
         "Detect people with body landmarks",
         {
             {"video_base64", Text, {}, Required, "Base64 video data"},
         }},
        {128, "edit_image_natural", Withheld,
         "Edit image with natural language instructions",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"instruction", Text, {}, Required, "Edit instruction (e.g., blur the background)"},
         }},
        {129, "blur_background", Withheld,
         "Blur the background of an image",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
         }},
        {130, "remove_from_image", Withheld,
         "Remove specific objects from image",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"object_description", Text, {}, Required, "What to remove"},
         }},
        {131, "imagen_inpaint_insert", Withheld,
         "Insert objects into image with mask",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"mask_base64", Text, {}, Required, "Base64 mask data"},
             {"prompt", Text, {}, Required, "What to insert"},
         }},
        {132, "imagen_inpaint_remove", Withheld,
         "Remove objects from image with mask",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"mask_base64", Text, {}, Required, "Base64 mask data"},
         }},
        {133, "imagen_replace_background", Withheld,
         "Replace image background",
         {
             {"image_base64", Text, {}, Required, "Base64 image data"},
             {"new_background", Text, {}, Required, "Description of new background"},
         }},
        {134, "imagen_generate", Withheld,
         "Generate image from text prompt",
         {
             {"prompt", Text, {}, Required, "Image description"},
             {"aspect_ratio", Choice, {"1:1", "16:9", "9:16"}, Optional, "Aspect ratio"},
         }},
        {135, "outpaint_clip", Withheld,
         "Outpaint/extend a clip's frames",
         {
             {"clip_id", Text, {}, Required, "Clip ID"},
             {"target_ratio", Choice, {"16:9", "9:16", "1:1", "4:3"}, Required, "Target ratio"},
             {"prompt", Text, {}, Optional, "Description"},
         }},
        {136, "generate_image", Withheld,
         "Generate an image and optionally add to timeline",
         {
             {"prompt", Text, {}, Required, "Image description"},
             {"name", Text, {}, Optional,
              "Short descriptive name (3-5 words, e.g. 'red-balloon-sky', "
              "'product-hero-shot'). Shown in the media bin and used for the file on disk. "
              "Strongly preferred."},
             {"aspect_ratio", Choice, {"1:1", "16:9", "9:16"}, Optional, "Aspect ratio"},
             {"add_to_timeline", Flag, {}, Optional, "Add to timeline"},
             {"timeline_position", Number, {}, Optional, "Position (optional)"},
         }},
        {137, "cf_generate_video", Withheld,
         "Generate video using Cloudflare AI models (Google Veo 3/3.1, Pixverse v6, RunwayML "
         "Gen-4.5, Vidu Q3, Hailuo 2.3). Returns a video URL.",
         {
             {"prompt", Text, {}, Required, "Video description"},
             {"model", Choice,
              {"veo31", "veo31_fast", "veo3", "veo3_fast", "pixverse", "runway", "vidu_pro",
               "vidu_turbo", "hailuo", "hailuo_fast"},
              Required, "Video model"},
             {"duration_seconds", Number, {}, Optional,
              "Duration in seconds (Veo: 4-8, Pixverse: 1-15, Runway: 2-10, Vidu: 1-16, "
              "Hailuo: 6 or 10)"},
             {"aspect_ratio", Choice,
              {"landscape", "portrait", "square", "standard", "ultrawide"},
              Optional, "Aspect ratio"},
             {"image_input", Text, {}, Optional,
              "Base64 reference image or URL (required for Hailuo, optional for others)"},
         }},
        {138, "cf_generate_image", Withheld,
         "Generate image using Cloudflare AI models (GPT Image 2, Google Imagen 4, FLUX 2 "
         "Dev/Klein, Recraft V4, Seedream 5 Lite, Wan 2.6). Returns image data.",
         {
             {"prompt", Text, {}, Required, "Image description"},
             {"model", Choice,
              {"gpt_image_2", "imagen4", "flux2_dev", "flux2_klein_9b", "flux2_klein_4b",
               "flux1_schnell", "recraft", "seedream", "wan"},
              Required, "Image model"},
             {"size", Text, {}, Optional, "Image size e.g. '1024x1024' (optional)"},
             {"aspect_ratio", Choice,
              {"landscape", "portrait", "square", "standard", "ultrawide"},
              Optional, "Aspect ratio"},
             {"style", Text, {}, Optional, "Art style for Recraft (optional)"},
         }},
        {139, "cf_text_to_speech", Withheld,
         "Generate speech using Cloudflare AI TTS models (MiniMax with voice cloning, Inworld "
         "80+ voices, OpenAI TTS). 40+ languages.",
         {
             {"text", Text, {}, Required, "Text to speak (max 10,000 chars)"},
             {"model", Choice,
              {"minimax_turbo", "minimax_hd", "inworld_max", "inworld_mini", "openai", "openai_hd"},
              Optional, "TTS model"},
             {"voice_id", Text, {}, Optional,
              "Voice ID (MiniMax: 'English_expressive_narrator' or cloned ID; Inworld: "
              "voice name; OpenAI: alloy/echo/fable/onyx/nova/shimmer)"},
             {"emotion", Choice,
              {"happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm", "fluent"},
              Optional, "Emotion (MiniMax only)"},
             {"speed", Number, {}, Optional,
              "Speed multiplier (MiniMax: 0.5-2.0, Inworld: 0.5-1.5, OpenAI: 0.25-4.0)"},
         }},
        {140, "cf_generate_music", Withheld,
         "Generate music using MiniMax Music 2.6. Supports vocals, lyrics, and instrumental.",
         {
             {"prompt", Text, {}, Required,
              "Music style/mood description (e.g. 'upbeat pop with guitar')"},
             {"instrumental", Flag, {}, Optional, "Instrumental only, no vocals (default false)"},
             {"lyrics", Text, {}, Optional, "Custom lyrics (optional, auto-generated if omitted)"},
         }},
    };
    // The function returns a bare pointer, so the length is lost and tool_catalogue_table supplies
    // it from the constant. This check ties the two together: with 140 rows the constant must be
    // 140. A larger constant would make the span run past the array and a smaller one would hide
    // the last rows, so adding or removing a row means changing the constant too.
    static_assert(std::size(rows) == tool_catalogue_size);
    return rows;
}

}  // namespace

// Gives a view of the static rows without copying them. The rows outlive the call, so callers may
// keep the span and the string views inside it while the program runs.
std::span<const CatalogueTool> tool_catalogue_table() {
    return {table_rows(), tool_catalogue_size};
}

}  // namespace ve_brain
