/*
 * Maps the recent projects list to and from JSON through field tables that the shared record
 * reader and writer walk. The table of the list names the table of one entry by function, so the
 * entry's table is built when first asked for. Nothing here touches the disk or trims the list.
 */
#include "ve_project/settings/recent_projects.hpp"

#include "settings_records.hpp"

namespace ve_project {
namespace records {

// The quoted names are the keys in the stored file, so changing one cuts the link to lists already
// written. The entry's folder_exists has no field here: it is worked out after reading.
const RecordDescription<RecentProject>& recent_project() {
    using S = RecentProject;
    // Both statics are built on the first call, fields first because the description takes them.
    static const json::Field<S> fields[] = {
        json::field<S, &S::path, k::Path>("path"),
        json::field<S, &S::name, k::String>("name"),
        json::field<S, &S::last_opened, TimestampKind>("last_opened"),
        json::field<S, &S::thumbnail_path, k::Optional<k::Path>>("thumbnail_path", Presence::OptionalDefaulted),
        json::field<S, &S::resolution, k::Optional<PixelPair>>("resolution", Presence::OptionalDefaulted),
        json::field<S, &S::frame_rate, k::Optional<F64OrNull>>("frame_rate", Presence::OptionalDefaulted),
    };
    static const RecordDescription<S> d{"RecentProject", fields};
    return d;
}

const RecordDescription<RecentProjects>& recent_projects() {
    using S = RecentProjects;
    static const json::Field<S> fields[] = {
        json::field<S, &S::projects, k::List<json::RecordKind<RecentProject, &recent_project>>>("projects"),
        defaulted<S, &S::limit, k::U64>("limit"),
    };
    static const RecordDescription<S> d{"RecentProjects", fields};
    return d;
}

}  // namespace records

ve_core::json::Result<RecentProjects> read_recent_projects_json(std::string_view text) {
    return records::read_document_record(text, records::recent_projects());
}

ve_core::json::Result<std::string> write_recent_projects_json(const RecentProjects& list) {
    // The size passed grows with the list: ten projects give 64 + 10 * 256 = 2624.
    return records::write_document_record(list, records::recent_projects(), ve_core::json::Layout::Pretty,
                                          64 + list.projects.size() * 256);
}

}  // namespace ve_project
