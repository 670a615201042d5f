#pragma once
// A test fixture over the fake engine: the interface check has run before each
// test, whose fake starts fresh.
#include <gtest/gtest.h>

#include <tuple>

#include "binding_test_support.hpp"
#include "fake_engine.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"

namespace kestrova::ve_ffi::test {

class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initialization_result().passed());
        fake::reset();
    }
    void TearDown() override { fake::reset(); }
};

// Calls an operation's wrapper with empty arguments.
template <class Op>
auto call_with_empty_arguments() {
    typename Op::Args args{};
    return std::apply(Op::wrapper, args);
}

inline fake::Reply status_reply(std::int8_t code, Bytes error) {
    fake::Reply reply;
    reply.code = code;
    reply.error.bytes = std::move(error);
    return reply;
}

}  // namespace kestrova::ve_ffi::test
