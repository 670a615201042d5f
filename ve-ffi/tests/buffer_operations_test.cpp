/*
 * Checks the C entry points that copy, allocate, grow and free byte buffers, and the ones for
 * asynchronous operations. Buffer calls get a status preset to a marker code, which must come back
 * unchanged even when the input is malformed. A buffer that holds memory is released once, through
 * test::take, and reserve takes over the buffer handed to it. The asynchronous calls answer at
 * once, since no handle refers to running work.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ffi_test_support.hpp"
#include "ve_core/log.hpp"

namespace ve_ffi {
namespace {

using test::Bytes;

// A status the buffer operations must leave alone.
CallStatus untouched() {
    // The code 5 differs from the 0, 1 and 2 that calls report, so even a write of plain success
    // would show.
    CallStatus s{};
    s.code = 5;
    return s;
}

TEST(BufferOperations, FromBytesCopiesTheSpan) {
    std::uint8_t source[3] = {1, 2, 3};
    CallStatus status = untouched();
    ByteBuffer b = ve_ffi_bytebuffer_from_bytes(ByteSpan{3, source}, &status);
    // Changing the source after the call proves that the buffer holds its own copy.
    source[0] = 9;
    EXPECT_EQ(b.capacity, 3u);
    EXPECT_EQ(b.len, 3u);
    EXPECT_NE(b.data, source);
    EXPECT_EQ(test::take(b), (Bytes{1, 2, 3}));
    EXPECT_EQ(status.code, 5);

    // A null pointer is accepted when the length is 0, and the result owns nothing.
    EXPECT_TRUE(test::is_all_zero(ve_ffi_bytebuffer_from_bytes(ByteSpan{0, nullptr}, &status)));
    EXPECT_EQ(status.code, 5);
}

TEST(BufferOperations, FromBytesWithNegativeLengthGivesEmptyAndLogs) {
    ve_core::log::Capture capture;
    CallStatus status = untouched();
    std::uint8_t source[1] = {1};
    // The span's length is signed, so -1 can arrive. It is treated as empty and logged once,
    // without touching the status.
    EXPECT_TRUE(test::is_all_zero(ve_ffi_bytebuffer_from_bytes(ByteSpan{-1, source}, &status)));
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST(BufferOperations, AllocGivesZeroBytes) {
    CallStatus status = untouched();
    ByteBuffer b = ve_ffi_bytebuffer_alloc(16, &status);
    EXPECT_EQ(b.capacity, 16u);
    // The length is 16 as well as the capacity: the zero bytes count as contents, not as spare
    // room.
    EXPECT_EQ(test::take(b), Bytes(16, 0));
    EXPECT_TRUE(test::is_all_zero(ve_ffi_bytebuffer_alloc(0, &status)));
    EXPECT_EQ(status.code, 5);
}

TEST(BufferOperations, ReserveKeepsContentsAndAddsRoom) {
    CallStatus status = untouched();
    ByteBuffer b = test::arg(Bytes{4, 5, 6});
    // The amount asked for is room beyond the contents: 3 bytes held plus 100 more means a
    // capacity of at least 103. From here on only the returned buffer may be used.
    ByteBuffer roomy = ve_ffi_bytebuffer_reserve(b, 100, &status);
    EXPECT_EQ(roomy.len, 3u);
    EXPECT_GE(roomy.capacity - roomy.len, 100u);
    EXPECT_EQ(Bytes(roomy.data, roomy.data + roomy.len), (Bytes{4, 5, 6}));

    // At least 100 bytes are already free, so asking for 50 hands back the same allocation.
    ByteBuffer same = ve_ffi_bytebuffer_reserve(roomy, 50, &status);
    EXPECT_EQ(same.data, roomy.data);
    EXPECT_EQ(same.capacity, roomy.capacity);
    EXPECT_EQ(same.len, roomy.len);
    // Both names refer to one allocation, so it is released once.
    test::take(same);

    // An empty buffer may carry a non-null pointer that was not allocated. Reserve must go by the
    // capacity of 0 and not try to grow or release this address.
    static std::uint8_t placeholder = 0;
    ByteBuffer grown = ve_ffi_bytebuffer_reserve(ByteBuffer{0, 0, &placeholder}, 8, &status);
    EXPECT_GE(grown.capacity, 8u);
    EXPECT_EQ(grown.len, 0u);
    test::take(grown);
    EXPECT_EQ(status.code, 5);
}

TEST(BufferOperations, FreeingEmptyOrMalformedBuffersIsHarmless) {
    ve_core::log::Capture capture;
    CallStatus status = untouched();
    static std::uint8_t placeholder = 0;
    // With capacity 0 the pointer is ignored, so neither empty form leaves a log record.
    ve_ffi_bytebuffer_free(ByteBuffer{0, 0, &placeholder}, &status);
    ve_ffi_bytebuffer_free(ByteBuffer{}, &status);
    EXPECT_TRUE(capture.records().empty());

    std::uint8_t stack[4] = {};
    ve_ffi_bytebuffer_free(ByteBuffer{2, 4, stack}, &status);  // len above capacity: not ours to release
    // A capacity of 4 with no data contradicts itself, so it is logged as well, making two errors
    // in all.
    ve_ffi_bytebuffer_free(ByteBuffer{4, 0, nullptr}, &status);
    int errors = 0;
    for (const auto& r : capture.records()) errors += r.target == "ve_ffi" && r.level == spdlog::level::err;
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(status.code, 5);
}

TEST(FutureFamily, NoHandleIsEverRunning) {
    // Statics, because a lambda passed as a plain C function pointer cannot capture locals.
    static int polled = -1;
    static std::uint64_t seen = 0;
    ve_ffi_future_poll_bytebuffer(
        7,
        [](std::uint64_t data, std::int8_t poll) {
            seen = data;
            polled = poll;
        },
        99);
    // The callback has already run when poll returns. It got 0 as the poll result and the caller's
    // own value, 99, unchanged.
    EXPECT_EQ(polled, 0);
    EXPECT_EQ(seen, 99u);

    CallStatus status{};
    EXPECT_EQ(ve_ffi_future_complete_u32(7, &status), 0u);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(test::take_text(status.error_buf), "no asynchronous operation with this handle");

    // A cleared status makes sure the code 2 below comes from this call, and drops the error
    // buffer already taken.
    status = CallStatus{};
    EXPECT_TRUE(test::is_all_zero(ve_ffi_future_complete_bytebuffer(7, &status)));
    EXPECT_EQ(status.code, 2);
    // The text is not compared again, but its buffer still has to be released.
    test::take(status.error_buf);
    ve_ffi_future_cancel_void(7);
    ve_ffi_future_free_void(7);
}

}  // namespace
}  // namespace ve_ffi
