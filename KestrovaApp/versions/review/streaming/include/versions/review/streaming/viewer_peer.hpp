#pragma once
// A viewer's WebRTC peer: one pipeline holding one webrtcbin, an ordered data
// channel "file" made before the offer, and the channel's file streamer. The
// connection's own threads post the offer and local candidates to the main thread;
// the streamer runs on the channel's thread.
#include "versions/review/streaming/viewer_connection.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::versions {

struct PeerConfig {
    // "stun://host:port", none for no STUN server.
    std::optional<std::string> stunServer;
};

// The process's STUN setting (KESTROVA_STUN_URL, "none" for none).
PeerConfig defaultPeerConfig();

class ViewerPeer final : public ViewerConnection {
public:
    // None when the media framework or its WebRTC elements are missing. `context`
    // lives on the main thread; events go to it and stop when it is gone.
    static std::unique_ptr<ViewerPeer> open(const PeerConfig& config, const ProxyFile& proxy, ViewerEvents events,
                                            QObject* context);
    ~ViewerPeer() override;

    void setRemoteAnswer(const std::string& sdp) override;
    void addIceCandidate(const std::string& candidate, const std::optional<std::string>& mid, int mline) override;
    void close() override;

    // The channel's buffered bytes now, and the most it held while sending.
    std::uint64_t bufferedAmount() const;
    std::uint64_t peakBufferedAmount() const;

    struct Shared;

private:
    explicit ViewerPeer(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

class ViewerPeerFactory final : public ViewerConnectionFactory {
public:
    ViewerPeerFactory(PeerConfig config, QObject* context) : config_(std::move(config)), context_(context) {}
    std::unique_ptr<ViewerConnection> open(const ProxyFile& proxy, ViewerEvents events) override;

private:
    PeerConfig config_;
    QPointer<QObject> context_;
};

// Once per process, before any pipeline.
bool initMediaFramework();

// Turns the ICE agent's port mapping off on a webrtcbin element (GstElement*); test
// peers built on the same element use it too.
void disablePortMapping(void* webrtcbin);

}  // namespace kestrova::versions
