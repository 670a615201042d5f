// A host peer and a test viewer in one process, inside the private test network.
#include "versions/review/streaming/viewer_peer.hpp"

#include "stream_test_network.hpp"
#include "signal_service.hpp"
#include "test_viewer.hpp"
#include "versions/review/streaming/review_signaling.hpp"
#include "versions/review/streaming/file_streamer.hpp"
#include "ve_core/sha256.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <linux/if_ether.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::versions {
namespace {

using testing::TestViewer;

// Watches every interface of the test network for packets to the port-mapping
// discovery group.
class DiscoveryWatch {
public:
    DiscoveryWatch() {
        // SOCK_DGRAM strips the link header, so a received buffer starts at the IP header that the
        // cast below expects. If the socket can't be opened, no thread starts and watching() stays
        // false.
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
        if (fd_ < 0) return;
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms timeout lets the loop notice `stop_` on a silent network.
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
                const auto* ip = reinterpret_cast<const iphdr*>(buffer);
                // ETH_P_ALL also delivers ARP and IPv6, hence the version check. Both addresses
                // are in network byte order and compare directly.
                if (ip->version == 4 && ip->daddr == inet_addr("239.255.255.250")) ++seen_;
            }
        });
    }
    ~DiscoveryWatch() {
        stop_ = true;
        // Join before closing, so the thread never polls a closed descriptor.
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    int seen() const { return seen_; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};

class ViewerPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so without the private network nothing below
        // is run.
        if (!testing::privateNetworkReady()) GTEST_SKIP() << "needs root for a private test network";
        ASSERT_TRUE(initMediaFramework());
    }
    std::string write(const std::string& bytes) {
        // The name is fixed, so a second call in the same test replaces the first file. The
        // temporary stream closes at the end of its statement, so the data is written out before
        // the path is returned.
        const std::string path = dir.filePath(QStringLiteral("review-proxy-t.mp4")).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    QTemporaryDir dir;
    // Passed to the peers as their context; being part of the fixture, it outlives those created
    // in a test body.
    QObject context;
};

// Runs an empty file, one with an odd tail of 123 bytes and a 9 MiB file read with a 150 µs pause
// after each chunk. Each must give the meta message, the exact bytes and the end message, in full
// chunks up to the last one.
TEST_F(ViewerPeerTest, StreamsTheWholeFileToAViewer) {
    struct Case {
        std::size_t size;
        std::chrono::microseconds delay;
    };
    // The slow reader holds the sender at its buffer mark for most of the file.
    for (const Case& c : {Case{0, {}}, Case{3 * 1024 * 1024 + 123, {}}, Case{9 * 1024 * 1024, std::chrono::microseconds(150)}}) {
        SCOPED_TRACE(c.size);
        // Watching starts before the peer is opened, so packets sent during its setup are counted
        // too.
        DiscoveryWatch watch;
        const std::string bytes = testing::noiseBytes(c.size);
        TestViewer viewer(c.delay);
        auto host = ViewerPeer::open(PeerConfig{}, ProxyFile{write(bytes), 4.5}, viewer.eventsForHost(), &context);
        ASSERT_TRUE(host);
        // Attaching after open() is early enough: the viewer's answer and candidates wait in the
        // event queue, which first runs in the wait below.
        viewer.attach(host.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.ended(); }, 90'000)) << "received " << viewer.receivedCount();
        const auto texts = viewer.texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], metaMessage(c.size, 4.5));
        EXPECT_EQ(texts[1], endMessage());
        const std::string got = viewer.receivedBytes();
        // Digests are compared so that a mismatch prints two short strings and not megabytes of
        // noise.
        EXPECT_EQ(ve_core::sha256_hex(got), ve_core::sha256_hex(bytes));
        const auto sizes = viewer.chunkSizes();
        // The last chunk may be short. Writing `i + 1 < size` also covers the empty file, where
        // `size - 1` would wrap around to a huge number.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], FileStreamer::chunkSize) << i;
        // The peak may pass the high mark by at most one chunk.
        EXPECT_LE(host->peakBufferedAmount(), FileStreamer::highWater + FileStreamer::chunkSize);
        // A second start sends nothing more.
        viewer.sendText(R"({"type":"start"})");
        // Gives a wrongly repeated transfer time to show up before texts and bytes are counted
        // again.
        QTest::qWait(300);
        EXPECT_EQ(viewer.texts().size(), 2u);
        EXPECT_EQ(viewer.receivedCount(), c.size);
        host->close();
        // Without a packet socket the count of zero would prove nothing, so the check is left out.
        if (watch.watching()) {
            EXPECT_EQ(watch.seen(), 0);
        }
    }
}

}  // namespace
}  // namespace kestrova::versions

namespace kestrova::versions {
namespace {

// The whole host path: the service announces a viewer on the host's socket, the host
// opens its peer, and offer, answer and candidates travel as signalling frames.
class SignalledViewerTest : public ViewerPeerTest {};

QString frame(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// The test plays the service and relays between the two ends: frames from the host go into the
// viewer's events, and the viewer's answer and candidates go back as frames from "v1". Both
// directions must be wired before the viewer is announced.
TEST_F(SignalledViewerTest, AViewerJoinedThroughSignallingReceivesTheFile) {
    testing::SignalService service;
    const std::string bytes = testing::noiseBytes(2 * 1024 * 1024 + 77);
    auto factory = std::make_shared<ViewerPeerFactory>(PeerConfig{}, &context);
    ReviewSignaling signaling(ProxyFile{write(bytes), 2}, factory);
    signaling.open(signalingUrl(service.base(), QStringLiteral("tok")), QStringLiteral("T"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sockets.size() == 1; }, 60'000));
    // This is the service's end of the connection: sending on it reaches the host, and its
    // messages are what the host sent.
    QWebSocket* host = service.sockets[0];

    // The viewer's side of the relay: what it produces goes to the host as frames.
    testing::TestViewer viewer;
    // Stands in for the host peer, so the viewer calls it as it would a direct connection while
    // the calls leave as signalling frames.
    struct Relay final : ViewerConnection {
        QWebSocket* host = nullptr;
        void setRemoteAnswer(const std::string& sdp) override {
            host->sendTextMessage(frame({{"type", "signal"}, {"from", "v1"},
                                         {"payload", QJsonObject{{"type", "answer"}, {"sdp", QString::fromStdString(sdp)}}}}));
        }
        void addIceCandidate(const std::string& c, const std::optional<std::string>&, int mline) override {
            host->sendTextMessage(frame({{"type", "ice"}, {"from", "v1"},
                                         {"payload", QJsonObject{{"candidate", QString::fromStdString(c)}, {"sdpMLineIndex", mline}}}}));
        }
        void close() override {}
    } relay;
    relay.host = host;
    viewer.attach(&relay);
    ViewerEvents toViewer = viewer.eventsForHost();
    std::size_t handled = 0;
    // Connected before "viewer-joined" is sent, since that frame is what makes the host produce
    // its offer.
    QObject::connect(host, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        const QJsonObject p = m.value("payload").toObject();
        EXPECT_EQ(m.value("to").toString(), QStringLiteral("v1"));
        if (m.value("type").toString() == "signal") {
            EXPECT_EQ(p.value("type").toString(), QStringLiteral("offer"));
            toViewer.offer(p.value("sdp").toString().toStdString());
        } else if (m.value("type").toString() == "ice") {
            EXPECT_EQ(p.value("sdpMid").toString(), QStringLiteral("0"));
            toViewer.ice(p.value("candidate").toString().toStdString(), "0", p.value("sdpMLineIndex").toInt());
        }
        ++handled;
    });
    // The id here must match the "from" of the relay's frames and the "to" expected above, as it
    // ties them to one viewer.
    host->sendTextMessage(QStringLiteral(R"({"type":"viewer-joined","viewerId":"v1"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.ended(); }, 60'000)) << "received " << viewer.receivedCount();
    EXPECT_EQ(signaling.viewerCount(), 1);
    EXPECT_EQ(ve_core::sha256_hex(viewer.receivedBytes()), ve_core::sha256_hex(bytes));
    EXPECT_EQ(viewer.texts(), (std::vector<std::string>{metaMessage(bytes.size(), 2), endMessage()}));
    // At least the offer and one further frame must have passed through the relay.
    EXPECT_GE(handled, 2u);
    host->sendTextMessage(QStringLiteral(R"({"type":"viewer-left","viewerId":"v1"})"));
    // The count drops once the host has handled the frame, so it is awaited and not read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return signaling.viewerCount() == 0; }, 60'000));
    signaling.stop();
}

}  // namespace
}  // namespace kestrova::versions
