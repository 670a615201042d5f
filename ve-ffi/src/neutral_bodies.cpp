/*
 * Settings requests get the filled-in defaults; collab_info sets only state, leaving other fields
 * as constructed.
 */
#include "ve_ffi/neutral_bodies.hpp"

#include "ve_ffi/settings_defaults.hpp"

namespace ve_ffi::neutral {

FfiSettings default_settings() {
    FfiSettings s;
    ::ve_ffi::fill_default_settings(s);
    return s;
}

FfiSettings settings_get() { return default_settings(); }

FfiCollabInfo collab_info() {
    FfiCollabInfo info;
    info.state = "offline";
    return info;
}

}  // namespace ve_ffi::neutral
