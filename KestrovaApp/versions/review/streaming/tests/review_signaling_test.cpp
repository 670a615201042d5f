/*
 * Checks how ReviewSignaling turns service messages into viewer connections and sends their events
 * back. Most tests pass parsed JSON straight to handleSignal; the last two go through a real
 * socket on this machine and wait on Qt's event loop. A fake factory stands in for WebRTC: it
 * records the connections it hands out, whose stored answers and candidates show what arrived. In
 * the other direction, a test fires the events a connection was given and reads the frames the
 * service received.
 */
#include "versions/review/streaming/review_signaling.hpp"

#include "signal_service.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::versions {
namespace {

// The defaulted comparison covers all three fields, so an absent media id differs from an empty
// one.
struct CandidateSeen {
    std::string candidate;
    std::optional<std::string> mid;
    int mline = -1;
    friend bool operator==(const CandidateSeen&, const CandidateSeen&) = default;
};

struct FakeConnection final : ViewerConnection {
    void setRemoteAnswer(const std::string& sdp) override { answers.push_back(sdp); }
    void addIceCandidate(const std::string& c, const std::optional<std::string>& mid, int mline) override {
        candidates.push_back({c, mid, mline});
    }
    void close() override {
        // Two flags for two moments: `closed` is for a connection that still exists, `closedSeen`
        // for one already destroyed.
        closed = true;
        *closedSeen = true;
    }
    std::vector<std::string> answers;
    std::vector<CandidateSeen> candidates;
    bool closed = false;
    // Outlives the connection, which the signalling destroys once it has closed it.
    std::shared_ptr<bool> closedSeen = std::make_shared<bool>(false);
    ViewerEvents events;
};

struct FakeFactory final : ViewerConnectionFactory {
    std::unique_ptr<ViewerConnection> open(const ProxyFile&, ViewerEvents events) override {
        // A refusal records nothing, so `opened` and `closedOf` list only connections really made
        // and share their indexes.
        if (refuse) return nullptr;
        auto c = std::make_unique<FakeConnection>();
        c->events = std::move(events);
        opened.push_back(c.get());
        closedOf.push_back(c->closedSeen);
        return c;
    }
    std::vector<FakeConnection*> opened;  // alive while the signalling holds them
    std::vector<std::shared_ptr<const bool>> closedOf;  // whether each was closed, read after it is gone
    bool refuse = false;
};

// Text that is not a JSON object gives an empty object, so a typo in a test's message would act as
// a message with no type.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// The token becomes part of a URL path, so characters that would change the address, such as a
// slash, a percent sign or a question mark, are refused. The length cases sit on the limit: 128
// characters pass and 129 do not.
TEST(ReviewTokenTest, AcceptsOnlyTheServiceForm) {
    struct Case {
        QString token;
        bool ok;
    };
    const std::vector<Case> cases{
        {QStringLiteral("abc_DEF-123"), true},  {QString(128, QLatin1Char('a')), true},
        {QString(129, QLatin1Char('a')), false}, {QString(), false},
        {QStringLiteral("a/../b"), false},       {QStringLiteral("a b"), false},
        {QStringLiteral("a%2Fb"), false},        {QStringLiteral("tok\u00e9n"), false},
        {QStringLiteral("a?role=x"), false},     {QStringLiteral("a.b"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidReviewToken(c.token), c.ok) << c.token.toStdString();
}

// https becomes wss and http becomes ws. The second base ends in a slash, which must not be
// doubled, and has a port, which must be kept.
TEST(ReviewTokenTest, SignalingAddressFollowsTheAccountService) {
    EXPECT_EQ(signalingUrl("https://api.example.test", QStringLiteral("tok-1")).toString(),
              QStringLiteral("wss://api.example.test/api/review/tok-1/ws?role=host"));
    EXPECT_EQ(signalingUrl("http://127.0.0.1:8080/", QStringLiteral("t_2")).toString(),
              QStringLiteral("ws://127.0.0.1:8080/api/review/t_2/ws?role=host"));
}

class SignalingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test keeps its own share of the factory so it can inspect the connections. The proxy
        // file need not exist, as the fake ignores it.
        factory = std::make_shared<FakeFactory>();
        signaling = std::make_unique<ReviewSignaling>(ProxyFile{"/tmp/p.mp4", 2}, factory);
    }
    std::shared_ptr<FakeFactory> factory;
    std::unique_ptr<ReviewSignaling> signaling;
};

TEST_F(SignalingTest, MessagesActAsTheTableSays) {
    // Created before the join, so that the join's own signal is counted.
    QSignalSpy counts(signaling.get(), &ReviewSignaling::viewerCountChanged);
    signaling->handleSignal(json(R"({"type":"viewer-joined","viewerId":"v1"})"));
    ASSERT_EQ(factory->opened.size(), 1u);
    FakeConnection* v1 = factory->opened[0];

    struct Case {
        const char* message;
        std::vector<std::string> answers;
        std::vector<CandidateSeen> candidates;
    };
    // Only an answer from a known viewer reaches the connection. Badly typed ICE fields fall back
    // instead of dropping the candidate: in c3 a numeric media id becomes absent and a text index
    // becomes 0, and in c4 an index of 1e12, too large for an int, becomes 0 as well. A payload
    // without a candidate is dropped.
    const std::vector<Case> cases{
        {R"({"type":"signal","from":"v1","payload":{"type":"answer","sdp":"v=0 A"}})", {"v=0 A"}, {}},
        {R"({"type":"signal","from":"v1","payload":{"type":"offer","sdp":"v=0 O"}})", {}, {}},
        {R"({"type":"signal","from":"v9","payload":{"type":"answer","sdp":"v=0 X"}})", {}, {}},
        {R"({"type":"signal","from":"v1","payload":"answer"})", {}, {}},
        {R"({"type":"ice","from":"v1","payload":{"candidate":"c1"}})", {}, {{"c1", std::nullopt, 0}}},
        {R"({"type":"ice","from":"v1","payload":{"candidate":"c2","sdpMid":"0","sdpMLineIndex":1}})", {},
         {{"c2", "0", 1}}},
        {R"({"type":"ice","from":"v1","payload":{"candidate":"c3","sdpMid":7,"sdpMLineIndex":"1"}})", {},
         {{"c3", std::nullopt, 0}}},
        {R"({"type":"ice","from":"v1","payload":{"candidate":"c4","sdpMLineIndex":1e12}})", {}, {{"c4", std::nullopt, 0}}},
        {R"({"type":"ice","from":"v1","payload":{"sdpMid":"0"}})", {}, {}},
        {R"({"type":"ice","from":"v2","payload":{"candidate":"c5"}})", {}, {}},
        {R"({"type":"mystery","from":"v1"})", {}, {}},
        {R"({"viewerId":"v1"})", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each row, so that it shows only its own effect.
        v1->answers.clear();
        v1->candidates.clear();
        signaling->handleSignal(json(c.message));
        EXPECT_EQ(v1->answers, c.answers);
        EXPECT_EQ(v1->candidates, c.candidates);
        EXPECT_EQ(signaling->viewerCount(), 1);
    }
    // The one signal came from the join; no row of the table published a count.
    EXPECT_EQ(counts.size(), 1);
}

TEST_F(SignalingTest, JoinsAndLeavesKeepTheCountRight) {
    QSignalSpy counts(signaling.get(), &ReviewSignaling::viewerCountChanged);
    signaling->handleSignal(json(R"({"type":"viewer-joined","viewerId":"a"})"));
    signaling->handleSignal(json(R"({"type":"viewer-joined","viewerId":"b"})"));
    EXPECT_EQ(signaling->viewerCount(), 2);
    // The same viewer again: its first connection is closed and replaced.
    signaling->handleSignal(json(R"({"type":"viewer-joined","viewerId":"a"})"));
    ASSERT_EQ(factory->opened.size(), 3u);
    // Read through the shared flag, because the replaced connection is destroyed and opened[0] no
    // longer points at anything.
    EXPECT_TRUE(*factory->closedOf[0]);
    EXPECT_FALSE(factory->opened[2]->closed);
    EXPECT_EQ(signaling->viewerCount(), 2);
    // An unknown viewer leaving republishes the same count.
    signaling->handleSignal(json(R"({"type":"viewer-left","viewerId":"zzz"})"));
    EXPECT_EQ(signaling->viewerCount(), 2);
    signaling->handleSignal(json(R"({"type":"viewer-left","viewerId":"b"})"));
    EXPECT_EQ(signaling->viewerCount(), 1);
    std::vector<int> seen;
    for (const auto& args : counts) seen.push_back(args.at(0).toInt());
    // In order: a joins, b joins, a joins again, an unknown viewer leaves, b leaves. Replacing a
    // viewer publishes one count of 2, with no dip to 1 in between.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 2, 1}));
    // A connection that cannot be made adds no entry.
    factory->refuse = true;
    signaling->handleSignal(json(R"({"type":"viewer-joined","viewerId":"c"})"));
    EXPECT_EQ(signaling->viewerCount(), 1);
    signaling->stop();
    EXPECT_EQ(signaling->viewerCount(), 0);
    // Index 2 is a's second connection, the only one left when stop was called.
    EXPECT_TRUE(*factory->closedOf[2]);
}

TEST_F(SignalingTest, TheSocketCarriesTheBearerAndRelaysOffersAndCandidates) {
    testing::SignalService service;
    signaling->open(signalingUrl(service.base(), QStringLiteral("tok_9")), QStringLiteral("T"));
    // The minute is only an upper limit: the wait ends as soon as the condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.sockets.empty(); }, 60'000));
    const QNetworkRequest& request = service.requests[0];
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer T"));
    EXPECT_EQ(request.url().path(), QStringLiteral("/api/review/tok_9/ws"));
    EXPECT_EQ(request.url().query(), QStringLiteral("role=host"));

    // Frames from the service: junk is dropped, a join opens a peer.
    QWebSocket* s = service.sockets[0];
    // One socket delivers its frames in order, so once v1 is counted the three frames before it
    // have been dealt with. A single opened connection then shows that the binary join was ignored
    // too.
    s->sendTextMessage(QStringLiteral("not json"));
    s->sendTextMessage(QStringLiteral("[1,2]"));
    s->sendBinaryMessage(QByteArray("{\"type\":\"viewer-joined\",\"viewerId\":\"bin\"}"));
    s->sendTextMessage(QStringLiteral(R"({"type":"viewer-joined","viewerId":"v1"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return signaling->viewerCount() == 1; }, 60'000));
    ASSERT_EQ(factory->opened.size(), 1u);

    factory->opened[0]->events.offer("v=0 offer");
    // The media id is empty here, yet the frame expected below carries "0".
    factory->opened[0]->events.ice("candidate:1 1 UDP 1 198.18.0.1 5000 typ host", "", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frames.size() == 2; }, 60'000));
    // Both sides are parsed before comparing, so the order of keys in the frame does not matter.
    EXPECT_EQ(json(service.frames[0].toUtf8()),
              json(R"({"type":"signal","to":"v1","payload":{"type":"offer","sdp":"v=0 offer"}})"));
    EXPECT_EQ(json(service.frames[1].toUtf8()),
              json(R"({"type":"ice","to":"v1","payload":{"candidate":"candidate:1 1 UDP 1 198.18.0.1 5000 typ host",)"
                   R"("sdpMid":"0","sdpMLineIndex":0}})"));

    // The service dropping the socket is reported once; the viewer stays.
    QSignalSpy dropped(signaling.get(), &ReviewSignaling::dropped);
    // Closed from the service's end, so the signalling sees a loss it did not ask for.
    s->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped.size() == 1; }, 60'000));
    EXPECT_FALSE(signaling->hasSocket());
    EXPECT_EQ(signaling->viewerCount(), 1);
}

TEST_F(SignalingTest, ARefusedConnectionIsReportedAsDropped) {
    QSignalSpy dropped(signaling.get(), &ReviewSignaling::dropped);
    QTcpServer closed;  // a port that nobody answers on once closed
    // Port 0 lets the system pick a free port. Its number must be read before the server closes,
    // as it is not available afterwards.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    signaling->open(signalingUrl("http://127.0.0.1:" + std::to_string(port), QStringLiteral("t")), QStringLiteral("T"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dropped.isEmpty(); }, 60'000));
    // The event loop runs a little longer so that a second report of the same failure would have
    // time to arrive and break the count.
    QTest::qWait(50);
    EXPECT_EQ(dropped.size(), 1);
}

}  // namespace
}  // namespace kestrova::versions
