/*
 * Describes the manifest and its settings as tables of JSON fields, and turns manifests into text
 * and back through them. Each entry ties a JSON name to a struct member, its kind and whether it
 * may be absent. Reading and writing share the one table, so a new member needs a single entry
 * here to take part in both.
 */
#include "ve_project/storage/project_manifest.hpp"

#include "../project_record_kinds.hpp"

namespace ve_project {
namespace records {
namespace {

// Gives audio_sample_rate its fallback of 48000 as a function, the form in which the field entry
// takes it.
void default_sample_rate(std::uint32_t& rate) { rate = 48000; }

const RecordDescription<ProjectSettings>& project_settings() {
    using S = ProjectSettings;
    // Static like the description built from it, so the reference returned stays valid after the
    // call and the table is built once, on first use.
    static const json::Field<S> fields[] = {
        json::field<S, &S::audio_sample_rate, k::U32, &default_sample_rate>("audio_sample_rate",
                                                                           Presence::Defaulted),
        json::field<S, &S::auto_save, k::Optional<k::Bool>>("auto_save", Presence::OptionalDefaulted),
        defaulted<S, &S::generate_proxies, k::Bool>("generate_proxies"),
        json::field<S, &S::proxy_resolution, k::Optional<PixelPair>>("proxy_resolution", Presence::OptionalDefaulted),
    };
    static const RecordDescription<S> d{"ProjectSettings", fields};
    return d;
}

const RecordDescription<ProjectManifest>& project_manifest() {
    using S = ProjectManifest;
    static const json::Field<S> fields[] = {
        json::field<S, &S::kestrova_version, k::String>("kestrova_version"),
        json::field<S, &S::name, k::String>("name"),
        defaulted<S, &S::description, k::String>("description"),
        json::field<S, &S::created, TimestampKind>("created"),
        json::field<S, &S::modified, TimestampKind>("modified"),
        json::field<S, &S::resolution, PixelPair>("resolution"),
        json::field<S, &S::frame_rate, k::F64>("frame_rate"),
        defaulted<S, &S::current_branch, k::String>("current_branch"),
        defaulted<S, &S::media_paths, k::List<k::String>>("media_paths"),
        defaulted<S, &S::settings, json::RecordKind<ProjectSettings, &project_settings>>("settings"),
        defaulted<S, &S::tags, k::List<k::String>>("tags"),
        defaulted<S, &S::custom, FreeValue>("custom"),
    };
    static const RecordDescription<S> d{"ProjectManifest", fields};
    return d;
}

}  // namespace
}  // namespace records

// Both times come from the one `now`, so a new manifest starts with created equal to modified.
// Members not set here, such as current_branch and settings, keep whatever the struct initialises
// them to.
ProjectManifest ProjectManifest::create(std::string name, ve_core::json::Timestamp now) {
    ProjectManifest m;
    m.kestrova_version = "1.0.0";
    m.name = std::move(name);
    m.created = now;
    m.modified = now;
    m.resolution = {1920, 1080};
    m.frame_rate = 24.0;
    return m;
}

ve_core::json::Result<ProjectManifest> read_manifest_json(std::string_view text) {
    return records::read_document_record(text, records::project_manifest());
}

ve_core::json::Result<std::string> write_manifest_json(const ProjectManifest& manifest) {
    return records::write_document_record(manifest, records::project_manifest(), ve_core::json::Layout::Pretty, 512);
}

}  // namespace ve_project
