#pragma once
// Bodies of the collaboration operations, and the project link the collaboration
// tasks reach a live project through: the session registry, looked up afresh on
// every call, so that a project closed meanwhile is simply not there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/project_link.hpp"
#include "ve_core/expected.hpp"
#include "ve_ffi/pull_request_update.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

class RegistryProjectLink final : public ve_collab::ProjectLink {
public:
    explicit RegistryProjectLink(std::string project_path) : project_path_(std::move(project_path)) {}

    ve_core::expected<bool, std::string> import_update(std::span<const std::uint8_t> bytes) override;
    // Merges under the session's lock, then writes the working file once with the
    // lock released. A failed write is logged as a warning; the merged updates still
    // count as changes.
    std::vector<ve_core::expected<bool, std::string>> import_updates(
        std::span<const std::span<const std::uint8_t>> updates) override;
    std::optional<ve_collab::Bytes> export_update(bool full) override;
    ve_core::expected<std::vector<ve_core::MediaItem>, std::string> media_items() override;

private:
    std::string project_path_;
};

// A full snapshot of the project's live session; none when it is not open here
// or the export fails. Opens nothing.
std::optional<ve_collab::Bytes> export_live_snapshot(std::string_view project_path);

namespace collab {

ve_core::expected<Str, FfiError> collab_start(Str project_path);
ve_core::expected<void, FfiError> collab_join(Str code, Str project_path);
void collab_stop();
FfiCollabInfo collab_info();
Seq<FfiPeer> collab_presence();
void collab_set_presence(Str name, F64 playhead, Str selected, F64 cursor);
void collab_share_media(Str path);
ve_core::expected<void, FfiError> collab_submit_edit(Str project_path, Str title, Str name);

// What the collaboration hooks run.
std::optional<std::string> received_media(std::string_view media_id, std::string_view file_name);
// This user's folder of media files received from peers; none without a home.
std::optional<std::filesystem::path> received_media_folder();
std::unique_ptr<PullRequestUpdateSend> pull_request_update(std::string_view id, std::string_view status);

}  // namespace collab
}  // namespace ve_ffi
