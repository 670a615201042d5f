#pragma once
// Test-only: installs a received-media lookup for the life of the object. Not part
// of the exported interface.
#include "ve_ffi/collab_hooks.hpp"

namespace ve_ffi::testing {

class ReceivedMediaOverride {
public:
    explicit ReceivedMediaOverride(ReceivedMediaLookup lookup)
        : previous_(collab_hooks().received_media_path.exchange(lookup)) {}
    ~ReceivedMediaOverride() { collab_hooks().received_media_path.store(previous_); }
    ReceivedMediaOverride(const ReceivedMediaOverride&) = delete;
    ReceivedMediaOverride& operator=(const ReceivedMediaOverride&) = delete;

private:
    ReceivedMediaLookup previous_;
};

}  // namespace ve_ffi::testing
