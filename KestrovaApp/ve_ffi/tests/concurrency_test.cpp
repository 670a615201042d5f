// Many threads calling at once: each call has its own status and buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_engine_fixture.hpp"
#include "ve_core/log.hpp"

namespace kestrova::ve_ffi {
namespace {

class ConcurrentCalls : public test::FakeEngineTest {};

TEST_F(ConcurrentCalls, EightThreadsOfMixedCallsKeepOwnershipExact) {
    // The log would otherwise keep all 80000 calls with copies of their arguments.
    fake::set_logging(false);
    // Thousands of collab_info faults below: keep their records out of the output.
    ve_core::log::set_levels("kestrova::ve_ffi=off");
    FfiProjectRef ref{"Film", "/p/Film", 1700000000};
    fake::script_result("create_project", test::bytes_of_value(ref));
    fake::script_result("engine_version", test::bytes_of("0.2.0"));
    fake::script_result("vc_branches", test::bytes_of_value(Seq<Str>{"main", "cut-2"}));
    fake::script("rename_project", test::status_reply(1, test::concat({test::be32(2), test::str("bad")})));
    fake::script("collab_info", test::status_reply(2, test::bytes_of("gone")));
    FfiTimeline timeline{"Cut", 24.0, 1280, 720, {}, {FfiSaveClip{}}, {}};
    // Makes every save_timeline call pass a buffer with nested data and not just empty fields.
    timeline.clips[0].waveform.assign(64, 0.5f);

    constexpr int threads = 8;
    constexpr int calls_per_thread = 10000;
    // Workers only count mismatches. The assertion is made once, after they have all ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                // Adding the thread's number staggers the operations: in round 0 thread 0 creates
                // a project while thread 5 saves, and thread 6 starts at case 0 again. Different
                // replies are thus in flight together, and a status or buffer shared between calls
                // would show up as a wrong answer.
                switch ((i + t) % 6) {
                    case 0: {
                        auto r = create_project("Film");
                        if (!r || *r != ref) ++wrong;
                        break;
                    }
                    case 1:
                        if (engine_version() != "0.2.0") ++wrong;
                        break;
                    case 2:
                        if (vc_branches("/p") != Seq<Str>{"main", "cut-2"}) ++wrong;
                        break;
                    case 3: {
                        auto r = rename_project("/p", "x");
                        if (r || !r.error().is_ffi_error()) ++wrong;
                        break;
                    }
                    case 4:
                        // The scripted status 2 has no error to travel in, since collab_info
                        // returns a plain record, so the caller sees the offline fallback.
                        if (collab_info().state != "offline") ++wrong;
                        break;
                    case 5:
                        if (!save_timeline("/p", timeline)) ++wrong;  // the fake's empty answer
                        break;
                }
            }
        });
    }
    // The counters are final only after every worker has ended.
    for (auto& w : workers) w.join();
    // Levels outlive this test in the process, so they are set back for the tests that follow.
    ve_core::log::set_levels("info");
    EXPECT_EQ(wrong.load(), 0);
    auto counters = fake::counters();
    // Zero alive means that the fake consumed each argument and the wrappers returned each result
    // and error buffer, on the failing calls as well.
    EXPECT_EQ(counters.live, 0u);
    EXPECT_EQ(counters.double_frees, 0u);
    EXPECT_EQ(counters.argument_frees, 0u);
}

}  // namespace
}  // namespace kestrova::ve_ffi
