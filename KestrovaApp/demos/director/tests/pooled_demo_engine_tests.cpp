/*
 * Runs the pooled engine against a fake of the engine library. Each test first scripts the
 * library's reply for an operation, then makes the call and lets the Qt event loop run until the
 * answer comes in. The answer is tied to a receiver object and is delivered on the thread that
 * made the call. The last test puts the director's controller on top and follows it from listing
 * to plan to discard.
 */
#include "demos/director/demo_director_controller.hpp"
#include "demos/director/pooled_demo_engine.hpp"
#include "fake_engine.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "scripted_demo_engine.hpp"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace kestrova::demos {
namespace {

namespace fake = ve_ffi::fake;
using namespace std::chrono_literals;

// Encodes the value with the same codec the bindings use, so the engine decodes it as it would a
// real reply. It must be scripted before the call that consumes it.
template <class T>
void answer(std::string_view operation, const T& value) {
    auto out = ve_ffi::lower_bytes(value);
    auto b = out.bytes();
    fake::script_result(operation, fake::Bytes(b.begin(), b.end()));
}

// Builds the error reply by hand: a 32-bit variant number, a 32-bit length and the message bytes,
// with both numbers written high byte first. "429 Too Many Requests" has 21 bytes, so its length
// is sent as 00 00 00 15 in hex.
void failWith(std::string_view operation, const std::string& message) {
    fake::Reply reply;
    reply.code = 1;
    auto push32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) reply.error.bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    push32(1);  // Io
    push32(static_cast<std::uint32_t>(message.size()));
    reply.error.bytes.insert(reply.error.bytes.end(), message.begin(), message.end());
    fake::script(operation, reply);
}

std::size_t callsOf(const std::string& name) {
    const auto names = fake::call_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "ve_ffi_fn_" + name));
}

class PooledEngine : public ::testing::Test {
protected:
    // Scripts and recorded calls belong to the fake, not to the fixture; without the reset one
    // test's calls would count in the next.
    void SetUp() override { fake::reset(); }
};

TEST_F(PooledEngine, AnswersArriveOnTheMainThreadLater) {
    answer("demo_list_files", std::vector<ve_ffi::FfiRepoFile>{{"src/a.tsx", 10, true}});
    QObject receiver;
    PooledDemoEngine engine(&receiver);
    bool answered = false;
    QThread* answeredOn = nullptr;
    // The callback writes to locals of the test by reference, so the wait below must finish before
    // they go out of scope.
    engine.demo_list_files("/srv/app", [&](auto result) {
        answered = true;
        answeredOn = QThread::currentThread();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ((*result)[0].rel, "src/a.tsx");
    });
    // Holds even if the library has replied already, because the event loop has not run yet.
    EXPECT_FALSE(answered) << "never from inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10'000));
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

TEST_F(PooledEngine, EngineErrorsComeBackAsTheirDescription) {
    failWith("demo_synthesize_scene", "429 Too Many Requests");
    QObject receiver;
    PooledDemoEngine engine(&receiver);
    std::optional<std::string> description;
    engine.demo_synthesize_scene("demo-1-1", testing::scene(1), "gemini", [&](auto result) {
        ASSERT_FALSE(result.has_value());
        description = result.error().description();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return description.has_value(); }, 10'000));
    EXPECT_EQ(*description, "Io(\"429 Too Many Requests\")");
}

TEST_F(PooledEngine, AGoneReceiverGetsNothing) {
    answer("demo_list_files", std::vector<ve_ffi::FfiRepoFile>{});
    // Atomic, so that the flag stays well defined even if a callback were wrongly run on a pool
    // thread.
    std::atomic<bool> answered = false;
    {
        auto receiver = std::make_unique<QObject>();
        PooledDemoEngine engine(receiver.get());
        engine.demo_list_files("/srv/app", [&](auto) { answered = true; });
        // The receiver goes first, while the call may still be running; the engine's own end comes
        // at the closing brace.
        receiver.reset();
    }  // the engine waits for its running call
    // Gives the event loop time to deliver an answer that was queued by mistake; without it the
    // check below would pass unseen.
    QTest::qWait(50);
    EXPECT_FALSE(answered);
}

// A null engine makes the controller create its own, which is why the scripted library replies
// reach it.
TEST_F(PooledEngine, TheDefaultControllerListsThroughTheEngineLibrary) {
    answer("demo_list_files", std::vector<ve_ffi::FfiRepoFile>{{"src/app/page.tsx", 900, true}, {"README.md", 4, false}});
    DemoDirectorController controller(nullptr, std::make_unique<testing::ScriptedRenderer>());
    controller.begin(QUrl::fromLocalFile("/srv/app"), {}, DemoProvider{}, "A demo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isListing(); }, 10'000));
    ASSERT_EQ(controller.files().size(), 2u);
    EXPECT_EQ(controller.status(), "Pick the screens the demo should show");

    ve_ffi::FfiDemoPlan plan = testing::plan("demo-7-1", {1, 2});
    // Scripted before planning starts, since the call may reach the library at once. The suggested
    // page.tsx starts selected, so there is a selection to plan with.
    answer("demo_plan", plan);
    controller.planWithSelection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.hasPlan(); }, 10'000));
    EXPECT_EQ(controller.scenes().size(), 2u);
    controller.discard();
    // Read with no wait in between, so a discard sent to the pool could be missed here.
    EXPECT_EQ(callsOf("demo_discard"), 1u) << "discarded at once, on the calling thread";
}

}  // namespace
}  // namespace kestrova::demos
