#pragma once
// Test-only: puts another body in an operation's slot for the life of the
// object. Not part of the exported interface.
#include <atomic>

#include "ve_ffi/body_table.hpp"

namespace ve_ffi::testing {

template <class Op>
class BodyOverride {
public:
    explicit BodyOverride(Body<Op>* body) : previous_(body_slot<Op>().exchange(body)) {}
    ~BodyOverride() { body_slot<Op>().store(previous_); }
    BodyOverride(const BodyOverride&) = delete;
    BodyOverride& operator=(const BodyOverride&) = delete;

private:
    Body<Op>* previous_;
};

}  // namespace ve_ffi::testing
