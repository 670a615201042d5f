/*
 * Maps the user settings to and from JSON through one field table per record, with smaller tables
 * nested in the outer one. The shared record reader and writer walk these tables, so a setting is
 * added by adding its member and one row, not by writing parsing code. Window geometry is the
 * exception, with a hand-written kind because it is stored as an array. Account tokens can be read
 * but are not written back.
 */
#include "ve_project/settings/user_settings.hpp"

#include "settings_records.hpp"

namespace ve_project {
namespace records {
namespace {

// Names the expected shape in error messages; it is used both for a value that is not an array and
// for an array that is too short.
inline constexpr char geometry_word[] = "a tuple of size 4";

// [x, y, width, height]: the origin may be negative, the size may not.
struct WindowGeometryKind {
    static json::Result<void> read(json::Source& s, WindowGeometry& out) {
        auto open = s.begin_array(geometry_word);
        if (!open) return open;
        // Handed to next_element on each round, so it must be declared outside the loop to carry
        // its state from one element to the next.
        bool first = true;
        for (std::size_t i = 0; i < 4; ++i) {
            auto more = s.next_element(first);
            if (!more) return ve_core::unexpected(more.error());
            // The array ended early. For [10, 20, 800] this happens at i = 3, so the message
            // reports a length of 3 against the expected tuple of size 4.
            if (!*more) {
                return ve_core::unexpected(
                    s.error_here(json::invalid_length_message(i, geometry_word), json::ErrorKind::Data));
            }
            json::Result<void> value;
            // The position decides the type: [-8, 0, 1280, 720] is read in full, whereas [0, 0,
            // -1, 720] fails at the third value because a width is unsigned.
            switch (i) {
                case 0: value = I32::read(s, out.x); break;
                case 1: value = I32::read(s, out.y); break;
                case 2: value = k::U32::read(s, out.width); break;
                default: value = k::U32::read(s, out.height); break;
            }
            // Members read before the failure are already set in out, so a caller must not use it
            // after an error.
            if (!value) return value;
        }
        // The loop stops after four values without looking for another, which leaves the end of
        // the array to this call.
        return s.end_array();
    }
    // Must keep the order that read expects, since the array carries no names. Sign is kept for
    // the origin by i64, and the size goes through u64.
    static void write(json::Writer& w, const WindowGeometry& v) {
        w.begin_array();
        w.i64(v.x);
        w.i64(v.y);
        w.u64(v.width);
        w.u64(v.height);
        w.end_array();
    }
    // Even four zeros are a geometry, so no value counts as empty; a missing geometry is expressed
    // by the optional around this kind.
    static bool is_empty(const WindowGeometry&) { return false; }
};

// Takes the accessor function and not the table itself, so a nested table is built on first use
// and does not depend on the order in which files are initialized.
template <class T, const RecordDescription<T>& (*Describe)()>
using Record = json::RecordKind<T, Describe>;

}  // namespace

// The quoted names are the keys of the stored file; a renamed key would no longer match settings
// already saved. The codec is plain text here, so this table does not check it against known
// codecs.
const RecordDescription<ProxySettings>& proxy_settings() {
    using S = ProxySettings;
    static const json::Field<S> fields[] = {
        defaulted<S, &S::auto_generate, k::Bool>("auto_generate"),
        defaulted<S, &S::size_threshold_mb, k::U64>("size_threshold_mb"),
        defaulted<S, &S::resolution, PixelPair>("resolution"),
        defaulted<S, &S::codec, k::String>("codec"),
    };
    static const RecordDescription<S> d{"ProxySettings", fields};
    return d;
}

const RecordDescription<CacheSettings>& cache_settings() {
    using S = CacheSettings;
    static const json::Field<S> fields[] = {
        defaulted<S, &S::max_size_gb, k::U64>("max_size_gb"),
        json::field<S, &S::custom_path, k::Optional<k::Path>>("custom_path", Presence::OptionalDefaulted),
        defaulted<S, &S::max_age_days, k::U32>("max_age_days"),
    };
    static const RecordDescription<S> d{"CacheSettings", fields};
    return d;
}

// The track height goes through an enum kind, so it is stored by the names of that enum's mapping
// and not as a free number.
const RecordDescription<TimelineSettings>& timeline_settings() {
    using S = TimelineSettings;
    static const json::Field<S> fields[] = {
        defaulted<S, &S::track_height, k::Enum<TrackHeight>>("track_height"),
        defaulted<S, &S::show_waveforms, k::Bool>("show_waveforms"),
        defaulted<S, &S::show_thumbnails, k::Bool>("show_thumbnails"),
    };
    static const RecordDescription<S> d{"TimelineSettings", fields};
    return d;
}

// Model and aspect are plain strings, so values unknown to this build pass the table and must be
// checked where they are used.
const RecordDescription<AiSettings>& ai_settings() {
    using S = AiSettings;
    static const json::Field<S> fields[] = {
        defaulted<S, &S::default_video_model, k::String>("default_video_model"),
        defaulted<S, &S::default_image_aspect, k::String>("default_image_aspect"),
        defaulted<S, &S::default_music_seconds, k::U32>("default_music_seconds"),
    };
    static const RecordDescription<S> d{"AiSettings", fields};
    return d;
}

// Name and picture are optional because an account may have neither, while the id and email are
// ordinary fields.
const RecordDescription<UserProfile>& user_profile() {
    using S = UserProfile;
    static const json::Field<S> fields[] = {
        json::field<S, &S::clerk_id, k::String>("clerk_id"),
        json::field<S, &S::email, k::String>("email"),
        json::field<S, &S::name, k::Optional<k::String>>("name", Presence::OptionalDefaulted),
        json::field<S, &S::avatar_url, k::Optional<k::String>>("avatar_url", Presence::OptionalDefaulted),
        defaulted<S, &S::plan, k::String>("plan"),
    };
    static const RecordDescription<S> d{"UserProfile", fields};
    return d;
}

// Because the tokens may be absent, a file written by this code parses with them at their
// defaults, and load_from then fills them in from the store. The user and expires_at are still
// kept in the file.
const RecordDescription<AuthState>& auth_state() {
    using S = AuthState;
    // The tokens are read from settings files of earlier builds but never
    // written: they belong in the token store.
    static const json::Field<S> fields[] = {
        json::field<S, &S::access_token, k::String>("access_token", Presence::Defaulted, WriteRule::Never),
        json::field<S, &S::refresh_token, k::String>("refresh_token", Presence::Defaulted, WriteRule::Never),
        json::field<S, &S::user, Record<UserProfile, &user_profile>>("user"),
        json::field<S, &S::expires_at, I64>("expires_at"),
    };
    static const RecordDescription<S> d{"AuthState", fields};
    return d;
}

// The rows that use Record nest whole tables, so a change to one of those tables changes this file
// format as well. The account is optional: without one, the user is signed out.
const RecordDescription<UserSettings>& user_settings() {
    using S = UserSettings;
    static const json::Field<S> fields[] = {
        defaulted<S, &S::theme, k::Enum<Theme>>("theme"),
        defaulted<S, &S::auto_save, k::Bool>("auto_save"),
        defaulted<S, &S::auto_save_interval, k::U32>("auto_save_interval"),
        defaulted<S, &S::default_resolution, PixelPair>("default_resolution"),
        defaulted<S, &S::default_frame_rate, k::F64>("default_frame_rate"),
        defaulted<S, &S::recent_project_limit, k::U64>("recent_project_limit"),
        json::field<S, &S::default_project_path, k::Optional<k::Path>>("default_project_path",
                                                                        Presence::OptionalDefaulted),
        json::field<S, &S::last_project_path, k::Optional<k::Path>>("last_project_path", Presence::OptionalDefaulted),
        json::field<S, &S::window_geometry, k::Optional<WindowGeometryKind>>("window_geometry",
                                                                             Presence::OptionalDefaulted),
        defaulted<S, &S::keyboard_shortcuts, k::Map<k::String>>("keyboard_shortcuts"),
        defaulted<S, &S::ui_scale, k::F32>("ui_scale"),
        defaulted<S, &S::show_welcome_screen, k::Bool>("show_welcome_screen"),
        defaulted<S, &S::hardware_acceleration, k::Bool>("hardware_acceleration"),
        defaulted<S, &S::proxy_settings, Record<ProxySettings, &proxy_settings>>("proxy_settings"),
        defaulted<S, &S::cache_settings, Record<CacheSettings, &cache_settings>>("cache_settings"),
        defaulted<S, &S::timeline_settings, Record<TimelineSettings, &timeline_settings>>("timeline_settings"),
        defaulted<S, &S::ai_settings, Record<AiSettings, &ai_settings>>("ai_settings"),
        json::field<S, &S::auth, k::Optional<Record<AuthState, &auth_state>>>("auth", Presence::OptionalDefaulted),
    };
    static const RecordDescription<S> d{"UserSettings", fields};
    return d;
}

}  // namespace records

// Turns text into settings and nothing more: tokens kept in the store are not filled in, which
// load_from does afterwards.
ve_core::json::Result<UserSettings> read_settings_json(std::string_view text) {
    return records::read_document_record(text, records::user_settings());
}

// The tokens of a signed-in account are left out of the text, so reading the result back does not
// restore them. Whoever calls this must have put them in the token store separately.
ve_core::json::Result<std::string> write_settings_json(const UserSettings& settings) {
    return records::write_document_record(settings, records::user_settings(), ve_core::json::Layout::Pretty, 1024);
}

}  // namespace ve_project
