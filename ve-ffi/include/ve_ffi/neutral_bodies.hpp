#pragma once
// Bodies for operations whose real body is not built yet. A failing operation
// answers FfiError::io("not available"); one that cannot fail answers what it
// answers when its work does not succeed (an empty list, the default settings,
// absent, signed out, offline).
#include <tuple>

#include "ve_core/expected.hpp"
#include "ve_ffi/body_table.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::neutral {

template <class Op, class Args = typename Op::Args>
struct NotAvailable;
template <class Op, class... A>
struct NotAvailable<Op, std::tuple<A...>> {
    static ve_core::expected<typename Op::Result, FfiError> call(A...) {
        return ve_core::unexpected(FfiError::io("not available"));
    }
};

// The stub of a failing operation.
template <class Op>
inline constexpr Body<Op>* not_available = &NotAvailable<Op>::call;

template <class Op, class Args = typename Op::Args>
struct EmptyAnswer;
template <class Op, class... A>
struct EmptyAnswer<Op, std::tuple<A...>> {
    static typename Op::Result call(A...) { return typename Op::Result(); }
};

// The stub of a non-failing operation whose neutral answer is its result's
// empty value (an empty list, "", absent, a signed-out status, nothing).
template <class Op>
inline constexpr Body<Op>* empty_answer = &EmptyAnswer<Op>::call;

// The settings a user has before changing any.
FfiSettings default_settings();

FfiSettings settings_get();
FfiCollabInfo collab_info();

}  // namespace ve_ffi::neutral
