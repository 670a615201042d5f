#pragma once
// The gate every media or image open passes first. A timeline may name any path,
// including one a collaborator or the assistant put there, so only an absolute path
// to a regular file (symbolic links followed) reaches a decoder: a FIFO, socket or
// device could block a reader or feed it without end.
#include "mediakit/media_error.hpp"

#include <string>

namespace kestrova::mediakit {

MediaResult<void> check_media_path(const std::string& path);

}  // namespace kestrova::mediakit
