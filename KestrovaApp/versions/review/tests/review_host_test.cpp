#include "review_test_support.hpp"
#include "signal_service.hpp"

#include "shell/defaults/app_defaults.hpp"
#include "ve_core/services.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <filesystem>

namespace kestrova::versions::testing {
namespace {

using shell::test::answer;
using shell::test::fail;
using shell::test::operationsCalled;
using State = ReviewHost::State;

const QString projectA = QStringLiteral("/home/a/Videos/Kestrova/Trip");
const QString projectB = QStringLiteral("/home/a/Videos/Kestrova/Other");

long calls(const char* op) { return shell::test::countOf(operationsCalled(), op); }

TEST_F(ReviewHostTest, AFreshShareCreatesAReviewExportsAndGoesLive) {
    answer("review_create", review("tok_1", "https://kestrova.app/r/tok_1?fresh"));
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment("c1", "Ann", 2, "hi")});
    std::vector<QString> states;
    QObject::connect(&host(), &ReviewHost::stateChanged, [&] { states.push_back(host().stateText()); });
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    EXPECT_EQ(host().state(), State::exporting);
    EXPECT_EQ(host().projectPath(), projectA);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
    // The service's link exactly, not one built from the token.
    EXPECT_EQ(host().detail(), QStringLiteral("https://kestrova.app/r/tok_1?fresh"));
    EXPECT_EQ(states, (std::vector<QString>{QStringLiteral("exporting"), QStringLiteral("live")}));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], temp + "/review-proxy-tok_1.mp4");
    EXPECT_EQ(shell::test::argumentsOf(0), (std::vector<std::string>{"Trip", "v1"}));
    EXPECT_EQ(timeline::AppDefaults::reviewToken(projectA), QStringLiteral("tok_1"));
    // The first poll ran at once.
    ASSERT_EQ(host().comments().size(), 1u);
    EXPECT_EQ(calls("review_comments"), 1);
    host().disconnect();
}

TEST_F(ReviewHostTest, ASecondShareReusesTheStoredTokenUnlessANewLinkIsAsked) {
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    runWorkers();
    host().stop();
    EXPECT_FALSE(std::filesystem::exists(temp + "/review-proxy-tok_1.mp4"));
    EXPECT_EQ(host().reviewToken(), QStringLiteral("tok_1"));

    fake::reset();
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    runWorkers();
    EXPECT_EQ(calls("review_create"), 0);
    EXPECT_EQ(host().detail(), QString::fromStdString(ve_core::services::account_web_url()) + "/r/tok_1");
    host().stop();

    answer("review_create", review("tok_2", "https://x/r/tok_2"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(calls("review_create"), 1);
    EXPECT_EQ(host().detail(), QStringLiteral("https://x/r/tok_2"));
    EXPECT_EQ(timeline::AppDefaults::reviewToken(projectA), QStringLiteral("tok_2"));
}

TEST_F(ReviewHostTest, FailuresShowTheirMessage) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string exportError;
        QString message;
        bool exported;
    };
    const std::vector<Case> cases{
        {"service", [] { fail("review_create", ffi::FfiError{ffi::FfiError::Kind::Io, "offline"}); }, "",
         QStringLiteral("offline"), false},
        {"token with a path", [] { answer("review_create", review("a/../b", "https://x/r/a")); }, "",
         QStringLiteral("invalid review token"), false},
        {"empty token", [] { answer("review_create", review("", "https://x/r/")); }, "",
         QStringLiteral("invalid review token"), false},
        {"export", [] { answer("review_create", review("tok_3", "https://x/r/tok_3")); }, "export failed",
         QStringLiteral("export failed"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        exports.clear();
        c.script();
        exportError = c.exportError;
        host().share(projectA, QStringLiteral("Trip"), cut(), true);
        runWorkers();
        EXPECT_EQ(host().state(), State::failed);
        EXPECT_EQ(host().detail(), c.message);
        EXPECT_EQ(host().projectPath(), projectA);
        EXPECT_EQ(!exports.empty(), c.exported);
        EXPECT_FALSE(host().signalingOpen());
        EXPECT_EQ(calls("auth_access_token"), 0);
    }
    // No file was left for a refused token.
    EXPECT_FALSE(std::filesystem::exists(temp + "/review-proxy-a/../b.mp4"));
    // A failed share starts over.
    exportError.clear();
    answer("review_create", review("tok_4", "https://x/r/tok_4"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
}

TEST_F(ReviewHostTest, AShareStoppedOrReplacedWhileExportingNeverGoesLive) {
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    // Repeated presses while exporting change nothing.
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    pending.front()();  // the review is created
    pending.pop_front();
    QCoreApplication::processEvents();
    ASSERT_EQ(pending.size(), 1u);  // the export is running
    host().stop();
    runWorkers();
    EXPECT_EQ(host().state(), State::idle);
    EXPECT_EQ(exports.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(temp + "/review-proxy-tok_1.mp4"));
    EXPECT_EQ(calls("review_comments"), 0);
}

TEST_F(ReviewHostTest, SharingAnotherProjectStopsTheFirst) {
    answer("review_create", review("tok_a", "https://x/r/tok_a"));
    host().share(projectA, QStringLiteral("A"), cut(), true);
    runWorkers();
    ASSERT_EQ(host().state(), State::live);
    answer("review_create", review("tok_b", "https://x/r/tok_b"));
    host().share(projectB, QStringLiteral("B"), cut(), true);
    EXPECT_EQ(host().state(), State::exporting);
    EXPECT_EQ(host().projectPath(), projectB);
    EXPECT_FALSE(std::filesystem::exists(temp + "/review-proxy-tok_a.mp4"));
    EXPECT_TRUE(host().comments().empty());
    runWorkers();
    EXPECT_EQ(host().detail(), QStringLiteral("https://x/r/tok_b"));
}

TEST_F(ReviewHostTest, CommentsArePolledEveryFifteenSecondsAndAFailedPollEmptiesThem) {
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment("c1", "Ann", 2, "hi")});
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    ASSERT_EQ(host().comments().size(), 1u);
    fail("review_comments", ffi::FfiError{ffi::FfiError::Kind::Io, "offline"});
    clock->advance(14'999);
    runWorkers();
    EXPECT_EQ(host().comments().size(), 1u);
    clock->advance(1);
    runWorkers();
    EXPECT_TRUE(host().comments().empty());
    EXPECT_EQ(host().state(), State::live);
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment("c1", "Ann", 2, "hi"), comment("c2", "Bo", 1, "x")});
    clock->advance(15'000);
    runWorkers();
    EXPECT_EQ(host().comments().size(), 2u);
    // After stop nothing is polled and the token stays.
    host().stop();
    fake::reset();
    clock->advance(60'000);
    runWorkers();
    EXPECT_EQ(calls("review_comments"), 0);
    EXPECT_TRUE(host().comments().empty());
    EXPECT_EQ(host().viewerCount(), 0);
    EXPECT_EQ(host().reviewToken(), QStringLiteral("tok_1"));
}

TEST_F(ReviewHostTest, ADroppedSocketReconnectsAfterTwoSecondsUnlessStopped) {
    SignalService service;
    ::setenv("KESTROVA_ACCOUNT_URL", service.base().c_str(), 1);
    fake::script_result("auth_access_token", fake::Bytes{'T'});
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 1; }, 60'000));
    EXPECT_EQ(service.requests[0].url().path(), QStringLiteral("/api/review/tok_1/ws"));
    EXPECT_EQ(service.requests[0].rawHeader("Authorization"), QByteArray("Bearer T"));

    service.sockets[0]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host().signalingOpen(); }, 60'000));
    clock->advance(1999);
    QTest::qWait(100);
    EXPECT_EQ(service.sockets.size(), 1u);
    clock->advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 2; }, 60'000));

    // Dropped again, then stopped during the pause: no reconnection.
    service.sockets[1]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host().signalingOpen(); }, 60'000));
    host().stop();
    clock->advance(5000);
    QTest::qWait(200);
    EXPECT_EQ(service.sockets.size(), 2u);
}

TEST_F(ReviewHostTest, WithoutAnAccessTokenTheShareIsLiveWithoutASocket) {
    fail("auth_access_token", ffi::FfiError{ffi::FfiError::Kind::Io, "signed out"});
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
    EXPECT_FALSE(host().signalingOpen());
}

}  // namespace
}  // namespace kestrova::versions::testing
