// The collaboration operations in a build without the transport (the fuzz build):
// no session can be started or joined, so each answers as with no session.
#include "ve_ffi/collab_bodies.hpp"

namespace ve_ffi::collab {

ve_core::expected<Str, FfiError> collab_start(Str) { return ve_core::unexpected(FfiError::io("not available")); }
ve_core::expected<void, FfiError> collab_join(Str, Str) { return ve_core::unexpected(FfiError::io("not available")); }
void collab_stop() {}
FfiCollabInfo collab_info() {
    FfiCollabInfo info;
    info.state = "offline";
    return info;
}
Seq<FfiPeer> collab_presence() { return {}; }
void collab_set_presence(Str, F64, Str, F64) {}
void collab_share_media(Str) {}
ve_core::expected<void, FfiError> collab_submit_edit(Str, Str, Str) {
    return ve_core::unexpected(FfiError::io("no session"));
}
std::optional<std::string> received_media(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::filesystem::path> received_media_folder() { return std::nullopt; }
std::unique_ptr<PullRequestUpdateSend> pull_request_update(std::string_view, std::string_view) { return nullptr; }

}  // namespace ve_ffi::collab
