#pragma once
// Where each operation's body is named. An entry point reads its argument
// values, then calls the body in its slot: a failing operation's body answers
// ve_core::expected<Result, FfiError>, any other its Result. The slots are
// filled in src/body_table.cpp; tests may swap a body for a fake.
#include <atomic>
#include <tuple>
#include <type_traits>

#include "ve_core/expected.hpp"
#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

template <class Op, class Args = typename Op::Args>
struct BodySignature;

template <class Op, class... A>
struct BodySignature<Op, std::tuple<A...>> {
    using Answer = std::conditional_t<Op::fails, ve_core::expected<typename Op::Result, FfiError>,
                                      typename Op::Result>;
    using type = Answer(A...);
};

template <class Op>
using Body = typename BodySignature<Op>::type;

struct BodyTable {
#define VE_FFI_BODY_SLOT(op_, ...) std::atomic<Body<op::op_>*> op_;
    VE_FFI_OPERATIONS(VE_FFI_BODY_SLOT)
#undef VE_FFI_BODY_SLOT
};

extern BodyTable body_table;

template <class Op>
std::atomic<Body<Op>*>& body_slot() noexcept;

#define VE_FFI_BODY_SLOT_OF(op_, ...)                                 \
    template <>                                                       \
    inline std::atomic<Body<op::op_>*>& body_slot<op::op_>() noexcept { \
        return body_table.op_;                                        \
    }
VE_FFI_OPERATIONS(VE_FFI_BODY_SLOT_OF)
#undef VE_FFI_BODY_SLOT_OF

}  // namespace ve_ffi
