#pragma once
// What the engine interface asks of a running collaboration session. The
// collaboration work installs its answers here; with nothing installed every
// question answers "none", as when no session is active.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/media_item.hpp"

namespace ve_ffi {

// The local path of the media file received from peers for the media item
// `media_id`, or else under the file name `file_name` (what a sender that did not
// know the item shares under), when a collaboration session is active and has
// received one. An implementation takes the collaboration state's lock, then its
// received-media table's lock.
using ReceivedMediaLookup = std::optional<std::string> (*)(std::string_view media_id, std::string_view file_name);

// The send of a pull request's new status ("closed" or "merged") to every peer of
// the active collaboration session, not yet started; null when no session is
// active. The type lives in pull_request_update.hpp, away from this light header.
struct PullRequestUpdateSend;
using PullRequestUpdateSender = std::unique_ptr<PullRequestUpdateSend> (*)(std::string_view id,
                                                                          std::string_view status);

struct CollabHooks {
    std::atomic<ReceivedMediaLookup> received_media_path{nullptr};
    std::atomic<PullRequestUpdateSender> pull_request_update{nullptr};
};

// The process-wide table.
CollabHooks& collab_hooks() noexcept;

// The copy of an item's file received from peers: asks the installed lookup with
// the item's id and its stored path's last component; none when nothing is
// installed. A display name never decides it.
std::optional<std::string> received_media_for(const ve_core::MediaItem& item);

// Whether `path` lies in this user's folder of files received from peers: such a
// path is this machine's stand-in for another's file, never an item's own.
bool is_received_media_path(std::string_view path);

}  // namespace ve_ffi
