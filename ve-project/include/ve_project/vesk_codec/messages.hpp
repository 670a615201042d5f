/*
 * Holds the failure wording as compile-time string constants, which mapping_error and
 * mapping_failure use as fmt format strings. Placeholders are filled left to right, so the order
 * of the braces in a text fixes the order in which a caller passes its values. Some texts are also
 * grouped into ValueListTexts and RecordListTexts, which lets one list algorithm report in the
 * words of the list it works on. MappingError carries only the finished message, so the wording is
 * all that tells one failure from another.
 */
#pragma once
// Every text of the mapping, the session's document and file steps and the branch
// mirror, by name. A text is built with mapping_error(msg::name, values…): keys and
// ids as they are, indexes in decimal from 0, an inner error last (inner_text).
// The texts are part of the system's behaviour: callers and users see them whole.
#include <string_view>

namespace ve_project::vesk_codec::msg {

using Text = std::string_view;

// --- document access primitives ---
inline constexpr Text missing_sub_map = "missing sub-map {}";
inline constexpr Text missing_sub_list = "missing sub-list {}";
inline constexpr Text not_a_container = "{}: not a container";
// Filled with one value, the key: for key "a" the message is "a: not a map". No inner error
// follows, because the read itself worked and only the kind of the held value was wrong.
inline constexpr Text not_a_map = "{}: not a map";
inline constexpr Text not_a_list = "{}: not a list";
inline constexpr Text insert_sub_map = "insert sub-map {}: {}";
inline constexpr Text insert_sub_list = "insert sub-list {}: {}";
// Takes the list's name, then the position: "ids" and 2 give "ids[2] missing". Swapped arguments
// would still format, as "2[ids] missing", so the order has to be kept by hand.
inline constexpr Text item_missing = "{}[{}] missing";
inline constexpr Text item_not_value = "{}[{}] not value";
inline constexpr Text item_not_string = "{}[{}] not string";
// This text and the next three form kIdListTexts, which write_value_list reports with. Take stored
// ids a, b, c and new ids a, x: c is trimmed, a stays, b is deleted and x is inserted in its
// place. None of the four has room for the key or the position.
inline constexpr Text trim_id_list = "trim id list: {}";
inline constexpr Text id_list_del = "id list del: {}";
inline constexpr Text id_list_ins = "id list ins: {}";
inline constexpr Text id_list_append = "id list append: {}";
inline constexpr Text delete_key = "delete {}: {}";
inline constexpr Text missing_key = "missing key {}";
inline constexpr Text not_a_value = "{}: not a value";
inline constexpr Text not_a_double = "{}: not a double";
// Integers and doubles never convert into each other on reading, so a stored double 3.0 under an
// integer key fails instead of being read as 3.
inline constexpr Text not_an_i64 = "{}: not an i64";
inline constexpr Text not_a_string = "{}: not a string";
inline constexpr Text not_a_bool = "{}: not a bool";
// The key comes first and the engine's error second. An inner error is already a string from
// inner_text, so swapping the two compiles and only garbles the message.
inline constexpr Text insert_f64 = "insert f64 {}: {}";
inline constexpr Text insert_i64 = "insert i64 {}: {}";
inline constexpr Text insert_string = "insert string {}: {}";
inline constexpr Text insert_bool = "insert bool {}: {}";

// Reads of a stored record fail when the record does not decode (it is decoded on
// first access, after its file or peer message was accepted).
inline constexpr Text read_key = "read {}: {}";
// Three values: label, position, inner error. Label "list" and position 3 give "read list[3]: "
// followed by the error.
inline constexpr Text read_item = "read {}[{}]: {}";
inline constexpr Text read_len = "read len {}: {}";
// No placeholder for a name, since map_keys is given only the map and does not know the key it is
// stored under.
inline constexpr Text read_keys = "read keys: {}";
inline constexpr Text read_text = "read text: {}";
// The list label of the item and length texts where a record list is read by position.
inline constexpr Text list_label = "list";
// Passed by read_movable_map_list for both length and element reads, so the failing kind of list
// shows in the text: "read mlist[0]: …" against "read list[0]: …".
inline constexpr Text mlist_label = "mlist";

// --- diff writer ---
inline constexpr Text trim_waveform = "trim waveform: {}";
// Used when the new value goes past the end or over an element of another kind. A changed value of
// the same kind reports through the two replace texts below instead.
inline constexpr Text waveform_append = "waveform append: {}";
inline constexpr Text waveform_replace_del = "waveform replace del: {}";
inline constexpr Text waveform_replace_ins = "waveform replace ins: {}";
// The element is a container, but not a map. A plain value at that position gets the "not
// container" text instead, and kListTexts keeps the two cases apart for record_at.
inline constexpr Text list_item_not_map = "list[{}] not map";
inline constexpr Text list_item_not_container = "list[{}] not container";
inline constexpr Text new_list_item = "new list item {}: {}";
inline constexpr Text trim_list = "trim list: {}";
inline constexpr Text mlist_item_not_map = "mlist[{}] not map";
inline constexpr Text mlist_item_not_container = "mlist[{}] not container";
inline constexpr Text new_mlist_item = "new mlist item {}: {}";
inline constexpr Text trim_mlist = "trim mlist: {}";
inline constexpr Text delete_media = "delete media {}: {}";
inline constexpr Text delete_sub_map = "delete sub-map {}: {}";
inline constexpr Text insert_sub_movable_list = "insert sub-movable-list {}: {}";
inline constexpr Text delete_param = "delete param {}: {}";
inline constexpr Text param = "param {}: {}";
inline constexpr Text list_del = "list del: {}";
// Serves as both the insert and the append text in kNumberListTexts, so for keep ranges and
// polygon coordinates the message does not tell a replacement from an added element.
inline constexpr Text list_ins = "list ins: {}";
inline constexpr Text trim_poly_pts = "trim poly pts: {}";
inline constexpr Text trim_polys = "trim polys: {}";
inline constexpr Text new_poly = "new poly {}: {}";
inline constexpr Text poly_not_container = "poly not container";
inline constexpr Text create_text = "create text: {}";
inline constexpr Text clear_text = "clear text: {}";
inline constexpr Text write_text = "write text: {}";
inline constexpr Text text_not_container = "text not container";

// --- whole-project writer ---
inline constexpr Text insert_seq = "insert seq {}: {}";
inline constexpr Text id_list_item = "{}[{}]: {}";
inline constexpr Text keep_ranges_item = "keep_ranges[{}]: {}";
inline constexpr Text v_track = "v-track {}: {}";
inline constexpr Text a_track = "a-track {}: {}";
inline constexpr Text v_clip = "v-clip {}: {}";
inline constexpr Text a_clip = "a-clip {}: {}";
inline constexpr Text t_clip = "t-clip {}: {}";
inline constexpr Text marker = "marker {}: {}";
inline constexpr Text group = "group {}: {}";
inline constexpr Text effect = "effect {}: {}";
inline constexpr Text a_effect = "a-effect {}: {}";
inline constexpr Text kf_track = "kf-track {}: {}";
inline constexpr Text a_kf_track = "a-kf-track {}: {}";
inline constexpr Text kf = "kf {}: {}";
inline constexpr Text waveform_item = "waveform[{}]: {}";
inline constexpr Text video_stream = "video stream {}: {}";
inline constexpr Text audio_stream = "audio stream {}: {}";
inline constexpr Text poly = "poly {}: {}";
// Polygon index first, then the index inside its x list: 1 and 0 give "poly[1].x[0]: " and the
// inner error. The y text below follows the same order.
inline constexpr Text poly_x_item = "poly[{}].x[{}]: {}";
inline constexpr Text poly_y_item = "poly[{}].y[{}]: {}";
inline constexpr Text insert_text_container = "insert text container: {}";

// --- reader ---
inline constexpr Text seq_not_map = "seq[{}] not map";
inline constexpr Text seq_not_container = "seq[{}] not container";
inline constexpr Text not_a_movable_list = "{}: not a movable list";
inline constexpr Text param_not_value = "param {} not value";
inline constexpr Text poly_at_not_list = "poly {} not list";
inline constexpr Text poly_at_not_container = "poly {} not container";
inline constexpr Text poly_x_not_value = "poly x not value";
inline constexpr Text poly_y_not_value = "poly y not value";
inline constexpr Text waveform_not_value = "waveform[{}] not value";
inline constexpr Text waveform_not_double = "waveform[{}] not double";
inline constexpr Text v_stream_not_container = "v-stream not container";
inline constexpr Text a_stream_not_container = "a-stream not container";
inline constexpr Text read_vesk_file = "read vesk file: {}";
inline constexpr Text vesk_snapshot_import = "vesk snapshot import: {}";

// --- project session ---
inline constexpr Text read_project_vesk = "read project.vesk: {}";
inline constexpr Text import_project_vesk = "import project.vesk: {}";
inline constexpr Text vesk_snapshot_export = "vesk snapshot export: {}";
inline constexpr Text snapshot_export = "snapshot export: {}";
inline constexpr Text import_remote = "import remote: {}";
// The trailing underscore is needed because export is a C++ keyword; the message itself has none.
inline constexpr Text export_ = "export: {}";
inline constexpr Text create_tmp = "create tmp: {}";
inline constexpr Text write_tmp = "write tmp: {}";
inline constexpr Text fsync_tmp = "fsync tmp: {}";
// The escape is the arrow character, which keeps the source line plain ASCII while the message
// shows the arrow.
inline constexpr Text rename_tmp = "rename tmp \u2192 final: {}";
// A complete message without placeholders. What follows the colon is fixed wording here, not an
// inner error.
inline constexpr Text working_file_closed = "write project.vesk: the project was closed";

// --- branch document mirror ---
inline constexpr Text create_repo_dir = "create repo dir: {}";
inline constexpr Text create_parent_dir = "create parent dir: {}";
inline constexpr Text vesk_branch_save_export = "vesk branch save export: {}";
inline constexpr Text read_branch_file = "read branch file: {}";
inline constexpr Text import_branch_snapshot = "import branch snapshot: {}";
inline constexpr Text read_head = "read HEAD: {}";
inline constexpr Text write_head_tmp = "write HEAD tmp: {}";
inline constexpr Text rename_head = "rename HEAD: {}";
inline constexpr Text read_branches = "read branches: {}";
inline constexpr Text read_entry = "read entry: {}";
inline constexpr Text vesk_merge_import = "vesk merge import: {}";
inline constexpr Text vesk_merge_export = "vesk merge export: {}";
inline constexpr Text vesk_fork_import = "vesk fork import: {}";
inline constexpr Text vesk_fork_export = "vesk fork export: {}";
inline constexpr Text head_is_empty = "HEAD is empty";
// The quotes are part of the text, so the name "draft" reads "branch 'draft' not found". Braces
// inside a name are harmless, as fmt parses only the template and not the values put into it.
inline constexpr Text branch_not_found = "branch '{}' not found";
inline constexpr Text branch_already_exists = "branch '{}' already exists";
inline constexpr Text branch_name_empty = "branch name must not be empty";
inline constexpr Text merge_into_itself = "cannot merge a branch into itself";

// --- texts without an inner error (writers and reader) ---
inline constexpr Text missing_list_item = "missing list item {}";
inline constexpr Text missing_mlist_item = "missing mlist item {}";
inline constexpr Text missing_poly = "missing poly {}";
inline constexpr Text missing_sequence_at = "missing sequence at {}";
inline constexpr Text poly_missing = "poly {} missing";
inline constexpr Text waveform_missing = "waveform[{}] missing";
inline constexpr Text missing_v_stream = "missing v-stream {}";
inline constexpr Text missing_a_stream = "missing a-stream {}";
inline constexpr Text missing_sub_movable_list = "missing sub-movable-list {}";
inline constexpr Text missing_param = "missing param {}";
inline constexpr Text param_unhandled_value_type = "param {} unhandled value type";
inline constexpr Text unknown_track_kind = "unknown track kind {}";
inline constexpr Text unknown_effect_kind = "unknown effect kind {}";
inline constexpr Text unknown_marker_color = "unknown marker color {}";
inline constexpr Text unknown_interpolation = "unknown interpolation {}";
inline constexpr Text unknown_easing = "unknown easing {}";
inline constexpr Text unknown_transition_type = "unknown transition type {}";
inline constexpr Text unknown_direction = "unknown direction {}";
// The align texts put a colon before the value, while the unknown-kind texts above them do not.
// Callers see the texts whole, so evening this out would change visible behaviour.
inline constexpr Text unknown_text_align = "unknown text align: {}";
inline constexpr Text unknown_vertical_align = "unknown vertical align: {}";
inline constexpr Text unknown_animatable_property = "unknown animatable property {}";
inline constexpr Text poly_not_list = "poly not list";
inline constexpr Text text_not_text_container = "text not text-container";
inline constexpr Text missing_text = "missing text";
// The whole message is these two words: it carries neither the polygon nor the position.
inline constexpr Text poly_x = "poly x";
inline constexpr Text poly_y = "poly y";
inline constexpr Text poly_x_not_double = "poly x not double";
inline constexpr Text poly_y_not_double = "poly y not double";
inline constexpr Text v_stream_not_map = "v-stream not map";
inline constexpr Text a_stream_not_map = "a-stream not map";

}  // namespace ve_project::vesk_codec::msg
