/*
 * Reads and writes a whole project as JSON text. The project table is the root: its media_pool and
 * sequences rows pull in the nested record tables, so one call covers the full tree. Reading goes
 * from bytes through json::read_document to records::read_as; writing fills a compact json::Writer
 * from the same table, and failures come back as a json::Result.
 */
#include "ve_core/project.hpp"

#include "record_kinds.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_core {
namespace records {

const RecordDescription<Project>& project() {
    using json::field;
    static const json::Field<Project> fields[] = {
        field<Project, &Project::id, k::String>("id"),
        field<Project, &Project::name, k::String>("name"),
        field<Project, &Project::path, k::Optional<k::Path>>("path", Presence::Optional),
        field<Project, &Project::media_pool, k::Map<Record<MediaItem, &media_item>>>("media_pool"),
        field<Project, &Project::sequences, k::List<Record<Sequence, &sequence>>>("sequences"),
        field<Project, &Project::active_sequence_index, k::Usize>("active_sequence_index"),
    };
    static const RecordDescription<Project> d{"Project", fields};
    return d;
}

}  // namespace records

json::Result<Project> read_project_json(std::string_view bytes) {
    return json::read_document(bytes, [](json::Reader& r) {
        return records::read_as<records::Record<Project, &records::project>, Project>(r);
    });
}

json::Result<Project> Project::from_json_bytes(std::span<const std::uint8_t> bytes) {
    // Only reinterprets the bytes as characters, without copying them, so the span must stay valid
    // until the call returns.
    return read_project_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

json::Result<std::string> write_project_json(const Project& project) {
    json::Writer w(json::Layout::Compact);
    // Starting capacity only; it sets no limit on the size of the project.
    w.reserve(128);
    json::write_record(w, project, records::project());
    // finish is called on an rvalue: the writer gives up its text and must not be used afterwards.
    return std::move(w).finish();
}

json::Result<void> write_project_json(const Project& project, std::string& buffer) {
    // Hands the caller's string to the writer, so a caller that saves repeatedly can pass the same
    // string each time.
    json::Writer w(json::Layout::Compact, std::move(buffer));
    json::write_record(w, project, records::project());
    auto text = std::move(w).finish();
    if (!text) {
        // The string was moved from above, so it is cleared to leave the caller with a known empty
        // value rather than an unspecified one.
        buffer.clear();
        return ve_core::unexpected(text.error());
    }
    buffer = std::move(*text);
    return {};
}

}  // namespace ve_core
