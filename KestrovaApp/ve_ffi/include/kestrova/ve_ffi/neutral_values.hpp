#pragma once
// What a non-failing operation answers when the engine faults: the value the
// engine itself gives when its work cannot be done.
#include <type_traits>

#include "kestrova/ve_ffi/operations.hpp"
#include "kestrova/ve_ffi/records.hpp"

namespace kestrova::ve_ffi {

// The settings a user has before changing any.
FfiSettings default_settings();

template <class Op>
typename Op::Result neutral_value() {
    using R = typename Op::Result;
    if constexpr (std::is_same_v<Op, op::settings_get>) {
        return default_settings();
    } else if constexpr (std::is_same_v<Op, op::vc_current_branch>) {
        return "main";
    } else if constexpr (std::is_same_v<Op, op::collab_info>) {
        FfiCollabInfo offline{};
        offline.state = "offline";
        return offline;
    } else if constexpr (!std::is_void_v<R>) {
        // Empty lists and texts, absent values, a signed-out status, an empty
        // brief, a sequence with no name and no clips.
        return R{};
    }
}

}  // namespace kestrova::ve_ffi
