/*
 * Takes the shared review host through sharing, comment polling, signalling and shutdown, with the
 * engine's answers scripted per operation. A typical test scripts `review_create`, calls `share`
 * and then `runWorkers`, which plays the held jobs on the test's own thread; until then the host
 * stays at exporting. Timed behaviour is stepped on the manual clock. The socket tests also point
 * the host at a local service through the environment before they share, and wait in real time
 * because those messages cross a real connection. The host outlives the tests, so what a test
 * connects or installs must be undone.
 */
#include "review_test_support.hpp"
#include "signal_service.hpp"

#include "shell/defaults/app_defaults.hpp"
#include "ve_core/services.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kestrova::versions::testing {
namespace {

using shell::test::answer;
using shell::test::fail;
using shell::test::operationsCalled;
using State = ReviewHost::State;

// The fixture's `SetUp` clears the stored tokens of exactly these two paths. A project added here
// needs clearing there too, or its token could carry over into another test.
const QString projectA = QStringLiteral("/home/a/Videos/Kestrova/Trip");
const QString projectB = QStringLiteral("/home/a/Videos/Kestrova/Other");

// Counts from the operation log, which starts again at `fake::reset()`; a test that resets midway
// sees just the calls made since.
long calls(const char* op) { return shell::test::countOf(operationsCalled(), op); }

TEST_F(ReviewHostTest, AFreshShareCreatesAReviewExportsAndGoesLive) {
    // The `?fresh` suffix makes this link differ from one put together from the token, so the
    // check on `detail()` can tell the two apart.
    answer("review_create", review("tok_1", "https://kestrova.app/r/tok_1?fresh"));
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment("c1", "Ann", 2, "hi")});
    std::vector<QString> states;
    QObject::connect(&host(), &ReviewHost::stateChanged, [&] { states.push_back(host().stateText()); });
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    // The worker queue is held, so this is the state `share` sets by itself, before the service
    // has answered.
    EXPECT_EQ(host().state(), State::exporting);
    EXPECT_EQ(host().projectPath(), projectA);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
    // The service's link exactly, not one built from the token.
    EXPECT_EQ(host().detail(), QStringLiteral("https://kestrova.app/r/tok_1?fresh"));
    // One entry per state shows that creating the review and exporting the copy are announced as a
    // single exporting phase.
    EXPECT_EQ(states, (std::vector<QString>{QStringLiteral("exporting"), QStringLiteral("live")}));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], host().proxyPath().toStdString());
    EXPECT_EQ(std::filesystem::path(exports[0]).parent_path(), reviewFolder());
    EXPECT_EQ(shell::test::argumentsOf(0), (std::vector<std::string>{"Trip", "v1"}));
    EXPECT_EQ(timeline::AppDefaults::reviewToken(projectA), QStringLiteral("tok_1"));
    // The first poll ran at once.
    ASSERT_EQ(host().comments().size(), 1u);
    EXPECT_EQ(calls("review_comments"), 1);
    // The lambda above writes to `states` on this stack frame, while the host lives on. Without
    // this, a later state change would write to a dead vector. With no arguments the call drops
    // all connections made from the host's signals.
    host().disconnect();
}

// The last argument of `share` decides: false takes the token stored for the project, true asks
// the service for a new one. Stopping deletes the exported copy but leaves the token, which is
// what makes the reuse possible.
TEST_F(ReviewHostTest, ASecondShareReusesTheStoredTokenUnlessANewLinkIsAsked) {
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    runWorkers();
    const std::string proxy = host().proxyPath().toStdString();
    ASSERT_TRUE(std::filesystem::exists(proxy));
    host().stop();
    EXPECT_FALSE(std::filesystem::exists(proxy));
    EXPECT_EQ(host().reviewToken(), QStringLiteral("tok_1"));

    // Clears both the log and the scripted answers, so the zero expected below concerns the second
    // share alone.
    fake::reset();
    host().share(projectA, QStringLiteral("Trip"), cut(), false);
    runWorkers();
    EXPECT_EQ(calls("review_create"), 0);
    // With no answer from the service to quote, the link is the account's web address followed by
    // `/r/` and the stored token.
    EXPECT_EQ(host().detail(), QString::fromStdString(ve_core::services::account_web_url()) + "/r/tok_1");
    host().stop();

    answer("review_create", review("tok_2", "https://x/r/tok_2"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(calls("review_create"), 1);
    EXPECT_EQ(host().detail(), QStringLiteral("https://x/r/tok_2"));
    EXPECT_EQ(timeline::AppDefaults::reviewToken(projectA), QStringLiteral("tok_2"));
}

// Runs one share per way of failing, then a good one to show that failure is not final. The token
// is checked before the export starts, so a refused token leaves `exports` empty, while a failing
// export has already been recorded there.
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
        // Asking for a new link makes each case go through its scripted `review_create` instead of
        // a token stored earlier.
        host().share(projectA, QStringLiteral("Trip"), cut(), true);
        runWorkers();
        EXPECT_EQ(host().state(), State::failed);
        EXPECT_EQ(host().detail(), c.message);
        EXPECT_EQ(host().projectPath(), projectA);
        EXPECT_EQ(!exports.empty(), c.exported);
        EXPECT_FALSE(host().signalingOpen());
        // A failed share must not get as far as asking for the access token that signalling uses.
        EXPECT_EQ(calls("auth_access_token"), 0);
    }
    // No file was left for a refused token, nor for a failed export.
    EXPECT_TRUE(!std::filesystem::exists(reviewFolder()) || std::filesystem::is_empty(reviewFolder()));
    // A failed share starts over.
    exportError.clear();
    answer("review_create", review("tok_4", "https://x/r/tok_4"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
}

// Steps through the queue by hand to stop the share between creating the review and finishing the
// export. The held export job still runs afterwards and writes its file, so the host has to
// discard the late result and delete the copy.
TEST_F(ReviewHostTest, AShareStoppedOrReplacedWhileExportingNeverGoesLive) {
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    // Repeated presses while exporting change nothing.
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    pending.front()();  // the review is created
    pending.pop_front();
    // Delivers the answer of the create job, and handling that answer is what queues the export.
    QCoreApplication::processEvents();
    // A size of one also shows the second press queued nothing; its own create job would still be
    // waiting here.
    ASSERT_EQ(pending.size(), 1u);  // the export is running
    host().stop();
    runWorkers();
    EXPECT_EQ(host().state(), State::idle);
    // The fixture's export ignores the cancel flag, so the job does run once after the stop and
    // the file check below has something to prove.
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(exports[0]));
    EXPECT_EQ(calls("review_comments"), 0);
}

TEST_F(ReviewHostTest, SharingAnotherProjectStopsTheFirst) {
    answer("review_create", review("tok_a", "https://x/r/tok_a"));
    host().share(projectA, QStringLiteral("A"), cut(), true);
    runWorkers();
    ASSERT_EQ(host().state(), State::live);
    const std::string first = host().proxyPath().toStdString();
    answer("review_create", review("tok_b", "https://x/r/tok_b"));
    host().share(projectB, QStringLiteral("B"), cut(), true);
    // Checked before the workers run: the first project's copy and comments go as soon as `share`
    // is called for the second, not when that one goes live.
    EXPECT_EQ(host().state(), State::exporting);
    EXPECT_EQ(host().projectPath(), projectB);
    EXPECT_FALSE(std::filesystem::exists(first));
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
    // The first poll ran when the share went live. 14,999 ms later the scripted failure has not
    // been met and the old comment stands; one more millisecond completes the 15,000 and triggers
    // the failing poll.
    clock->advance(14'999);
    runWorkers();
    EXPECT_EQ(host().comments().size(), 1u);
    clock->advance(1);
    runWorkers();
    EXPECT_TRUE(host().comments().empty());
    // A failed poll costs the comments but not the share, and the next step shows polling goes on
    // after it.
    EXPECT_EQ(host().state(), State::live);
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment("c1", "Ann", 2, "hi"), comment("c2", "Bo", 1, "x")});
    clock->advance(15'000);
    runWorkers();
    EXPECT_EQ(host().comments().size(), 2u);
    // After stop nothing is polled and the token stays.
    host().stop();
    fake::reset();
    // Long enough for four polls at 15 seconds each, had the timer survived the stop.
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
    // The byte scripted here is the access token, which comes back below as `Bearer T` in the
    // request header.
    fake::script_result("auth_access_token", fake::Bytes{'T'});
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 1; }, 60'000));
    EXPECT_EQ(service.requests[0].url().path(), QStringLiteral("/api/review/tok_1/ws"));
    EXPECT_EQ(service.requests[0].rawHeader("Authorization"), QByteArray("Bearer T"));

    service.sockets[0]->close();
    // The pause is counted from the moment the host notices the drop, so the clock may not move
    // before this holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host().signalingOpen(); }, 60'000));
    clock->advance(1999);
    // A reconnection made too early would arrive over a real socket, so real time has to pass
    // before the count means anything.
    QTest::qWait(100);
    EXPECT_EQ(service.sockets.size(), 1u);
    clock->advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 2; }, 60'000));

    // Dropped again, then stopped during the pause: no reconnection.
    service.sockets[1]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host().signalingOpen(); }, 60'000));
    host().stop();
    // Well past the two-second pause, so a reconnection left scheduled would have fired.
    clock->advance(5000);
    QTest::qWait(200);
    EXPECT_EQ(service.sockets.size(), 2u);
}

// Signalling is optional to a share: failing to get an access token leaves the link live and
// merely means no socket is opened.
TEST_F(ReviewHostTest, WithoutAnAccessTokenTheShareIsLiveWithoutASocket) {
    fail("auth_access_token", ffi::FfiError{ffi::FfiError::Kind::Io, "signed out"});
    answer("review_create", review("tok_1", "https://x/r/tok_1"));
    host().share(projectA, QStringLiteral("Trip"), cut(), true);
    runWorkers();
    EXPECT_EQ(host().state(), State::live);
    EXPECT_FALSE(host().signalingOpen());
}

// Stand-in viewers that count what they were opened for.
struct CountingViewers final : ViewerConnectionFactory {
    struct Viewer final : ViewerConnection {
        void setRemoteAnswer(const std::string&) override {}
        void addIceCandidate(const std::string&, const std::optional<std::string>&, int) override {}
        void close() override {}
    };
    std::unique_ptr<ViewerConnection> open(const ProxyFile&, ViewerEvents) override {
        ++opened;
        return std::make_unique<Viewer>();
    }
    int opened = 0;
};

// The names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> out;
    // Linux lists a directory per thread here, with the thread's name in `comm`. The kernel keeps
    // 15 characters of a name; `kestrova.review` uses all 15, so a longer one would be cut and no
    // longer match.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        out.push_back(name);
    }
    return out;
}

// The cases share one fixture, and `SetUp` runs once for the whole table. Seams installed by one
// case therefore stay in place for those after it.
TEST_F(ReviewHostTest, TheShareKeepsItsCopyPrivateServesBoundedViewersAndOwnsItsThreads) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"the copy lies in the private cache under a fresh name of its own and goes at stop",
         [&] {
             std::vector<std::string> paths;
             for (int i = 0; i < 2; ++i) {
                 answer("review_create", review("tok_secret", "https://x/r/tok_secret"));
                 host().share(projectA, QStringLiteral("Trip"), cut(), true);
                 runWorkers();
                 ASSERT_EQ(host().state(), State::live);
                 paths.push_back(host().proxyPath().toStdString());
                 EXPECT_EQ(std::filesystem::path(paths.back()).parent_path(), reviewFolder());
                 EXPECT_EQ(paths.back().find("tok_secret"), std::string::npos) << "the token is a secret";
                 EXPECT_TRUE(std::filesystem::exists(paths.back()));
                 host().stop();
                 EXPECT_FALSE(std::filesystem::exists(paths.back()));
             }
             // Project and token are the same in both rounds, so differing paths show that the
             // name comes from neither.
             EXPECT_NE(paths[0], paths[1]);
             struct stat st {};
             ASSERT_EQ(::stat(reviewFolder().c_str(), &st), 0);
             // The mask leaves the permission bits and drops the file type; the folder must be
             // open to its owner alone.
             EXPECT_EQ(st.st_mode & 0777, 0700u);
         }},
        {"a viewer past the limit is told why and gets no connection",
         [&] {
             SignalService service;
             ::setenv("KESTROVA_ACCOUNT_URL", service.base().c_str(), 1);
             // Kept as a shared pointer so that the count can still be read after the seams are
             // moved into the host.
             auto viewers = std::make_shared<CountingViewers>();
             ReviewHost::Seams seams;
             seams.scheduler = clock;
             // `useSeams` is given a whole new set, so the held queue has to be supplied again for
             // `runWorkers` to have jobs to run.
             seams.background = [this](std::function<void()> work) { pending.push_back(std::move(work)); };
             seams.exportProxy = [](const ProxyJob& job, auto) -> ProxyResult {
                 std::ofstream(job.path) << "proxy";
                 return ProxyExported{job.path, 1};
             };
             seams.viewers = viewers;
             host().useSeams(std::move(seams));
             fake::script_result("auth_access_token", fake::Bytes{'T'});
             answer("review_create", review("tok_1", "https://x/r/tok_1"));
             host().share(projectA, QStringLiteral("Trip"), cut(), true);
             runWorkers();
             ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 1; }, 5000));
             const int limit = static_cast<int>(maxReviewViewers);
             // Sends one join more than the limit. With a limit of 4, say, v0 to v3 would be
             // opened and v4 refused, which is why the refusal is expected to name `v` plus the
             // limit.
             for (int i = 0; i <= limit; ++i) {
                 service.sockets[0]->sendTextMessage(
                     QStringLiteral(R"({"type":"viewer-joined","viewerId":"v%1"})").arg(i));
             }
             // Messages on one socket keep their order, so once the refusal for the last join
             // arrives, the earlier joins have been handled.
             ASSERT_TRUE(QTest::qWaitFor([&] { return !service.frames.empty(); }, 5000));
             EXPECT_EQ(viewers->opened, limit);
             EXPECT_EQ(host().viewerCount(), limit);
             const QJsonObject refusal = QJsonDocument::fromJson(service.frames.back().toUtf8()).object();
             EXPECT_EQ(refusal.value("to").toString(), QStringLiteral("v%1").arg(limit));
             EXPECT_EQ(refusal.value("payload").toObject().value("type").toString(), QStringLiteral("refused"));
             EXPECT_EQ(refusal.value("payload").toObject().value("reason").toString(),
                       QString::fromUtf8(reviewFullText));
             // One who leaves makes room for the next.
             service.sockets[0]->sendTextMessage(QStringLiteral(R"({"type":"viewer-left","viewerId":"v0"})"));
             service.sockets[0]->sendTextMessage(QStringLiteral(R"({"type":"viewer-joined","viewerId":"late"})"));
             ASSERT_TRUE(QTest::qWaitFor([&] { return viewers->opened == limit + 1; }, 5000));
             // One left and one joined, so the count is back at the limit although `opened` has
             // risen to one above it.
             EXPECT_EQ(host().viewerCount(), limit);
             // Ends the share while the local service it is connected to still exists.
             host().stop();
         }},
        {"the host's worker threads end with the application",
         [&] {
             // Shared ownership lets the export thread use these flags even if a failed assertion
             // ends the case early.
             auto exporting = std::make_shared<std::atomic<bool>>(false);
             auto ended = std::make_shared<std::atomic<bool>>(false);
             ReviewHost::Seams seams;
             seams.scheduler = clock;
             // The real workers; an export that runs until it is told to stop.
             seams.exportProxy = [exporting, ended](const ProxyJob&, std::shared_ptr<const std::atomic<bool>> cancel)
                 -> ProxyResult {
                 exporting->store(true);
                 while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 // Set after the cancel flag is seen, so a shutdown that returned without waiting
                 // for the export would find it still false.
                 ended->store(true);
                 return std::string("cancelled");
             };
             seams.viewers = std::make_shared<NullViewers>();
             host().useSeams(std::move(seams));
             answer("review_create", review("tok_1", "https://x/r/tok_1"));
             host().share(projectA, QStringLiteral("Trip"), cut(), true);
             ASSERT_TRUE(QTest::qWaitFor([&] { return exporting->load(); }, 20'000));
             const auto names = threadNames();
             EXPECT_EQ(std::count(names.begin(), names.end(), "kestrova.review"), 1);
             EXPECT_EQ(std::count(names.begin(), names.end(), "kestrova.proxy"), 1);
             host().shutdown();
             EXPECT_TRUE(ended->load()) << "shutdown returns once the export has ended";
             const auto after = threadNames();
             EXPECT_EQ(std::count(after.begin(), after.end(), "kestrova.review"), 0);
             EXPECT_EQ(std::count(after.begin(), after.end(), "kestrova.proxy"), 0);
             EXPECT_EQ(host().state(), State::idle);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // A failed `ASSERT` inside a case returns from its lambda alone; the remaining cases still
        // run.
        c.run();
    }
}

}  // namespace
}  // namespace kestrova::versions::testing
