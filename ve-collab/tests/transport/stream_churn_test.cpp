// Opening and ending many streams on one connection costs no memory that stays:
// after a first thousand have warmed the process up, ten thousand more one at a
// time and ten thousand 64 at a time leave its resident size where it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "transport_support.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::Bytes;

// The second field of statm is the resident size in pages; the first is read only to get past it.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PeerStreamChurn, TenThousandStreamsLeaveTheResidentSizeAndNoStreamBehind) {
    Peer a = make_peer();
    Peer b = make_peer();
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    auto accepted = a.recorder->connection(0);
    ASSERT_TRUE(accepted.has_value());
    Connection a_side = *accepted;
    const Bytes body(100, 0x42);

    // Each stream is written, finished, accepted and read to its end before the next one opens.
    // The closure captures by reference and must outlive its coroutine, which holds because it is
    // a named local and run() blocks until the end.
    auto one_at_a_time = [&](int count) -> asio::awaitable<bool> {
        for (int i = 0; i < count; ++i) {
            auto send = co_await conn->open_uni();
            if (!send.has_value()) co_return false;
            co_await send->write_all(body);
            co_await send->finish();
            auto recv = co_await a_side.accept_uni();
            if (!recv.has_value()) co_return false;
            auto got = co_await recv->read_to_end(body.size());
            if (!got.has_value() || *got != body) co_return false;
        }
        co_return true;
    };
    auto in_batches = [&](int count) -> asio::awaitable<bool> {
        for (int done = 0; done < count;) {
            // The last round is smaller: 10,000 streams make 156 rounds of 64 and one of 16.
            int batch = std::min(64, count - done);
            std::vector<SendStream> sends;
            for (int i = 0; i < batch; ++i) {
                auto s = co_await conn->open_uni();
                if (!s.has_value()) co_return false;
                co_await s->write_all(body);
                co_await s->finish();
                // Keeping the senders until the round ends is what holds up to 64 streams open
                // together; otherwise each handle would go at the end of its iteration.
                sends.push_back(std::move(*s));
            }
            for (int i = 0; i < batch; ++i) {
                auto r = co_await a_side.accept_uni();
                if (!r.has_value()) co_return false;
                auto got = co_await r->read_to_end(body.size());
                if (!got.has_value()) co_return false;
            }
            // Awaited for each sender before `sends` is destroyed and the next round begins.
            for (auto& s : sends) co_await s.stopped();
            done += batch;
        }
        co_return true;
    };

    ASSERT_TRUE(run(one_at_a_time(1000)));
    std::size_t warm = resident_bytes();
    ASSERT_TRUE(run(one_at_a_time(10'000)));
    ASSERT_TRUE(run(in_batches(10'000)));
    std::size_t after = resident_bytes();
    // Converted to signed first, since the process may have shrunk and an unsigned difference
    // would wrap.
    RecordProperty("resident_growth_bytes",
                   std::to_string(static_cast<long long>(after) - static_cast<long long>(warm)));
    // 2 MiB over 20,000 streams allows about 105 bytes per stream, so even a small leak per stream
    // exceeds it. Builds that skip this check still run the stream count below.
    if (resident_size_is_meaningful) {
        EXPECT_LE(after, warm + 2 * 1024 * 1024) << "warm " << warm << " after " << after;
    }

    // Drops reach each side's strand after the last handles go.
    std::size_t open = 1;
    // `open` starts at 1 so that the loop runs at least once. It polls both sides for up to 50 *
    // 20 ms, about one second of sleeping, and stops early when their sum is 0.
    for (int i = 0; i < 50 && open > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open = run(conn->open_stream_count()) + run(a_side.open_stream_count());
    }
    EXPECT_EQ(open, 0u);
}

}  // namespace
