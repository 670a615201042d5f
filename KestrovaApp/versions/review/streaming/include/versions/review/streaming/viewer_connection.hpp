#pragma once
// One browser viewer's peer connection as the signalling side drives it, and the
// factory that opens them; the real ones are WebRTC peers (viewer_peer.hpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::versions {

// Called on the main thread while the connection is open.
struct ViewerEvents {
    std::function<void(const std::string& sdp)> offer;
    // The media id is "0" when the connection gives none.
    std::function<void(const std::string& candidate, const std::string& mid, int mline)> ice;
};

class ViewerConnection {
public:
    virtual ~ViewerConnection() = default;
    virtual void setRemoteAnswer(const std::string& sdp) = 0;
    virtual void addIceCandidate(const std::string& candidate, const std::optional<std::string>& mid, int mline) = 0;
    // Ends the connection; no event follows. Destruction closes too.
    virtual void close() = 0;
};

// What each viewer is served.
struct ProxyFile {
    std::string path;  // empty: no file to serve
    double duration = 0;
};

class ViewerConnectionFactory {
public:
    virtual ~ViewerConnectionFactory() = default;
    // None when no connection can be made.
    virtual std::unique_ptr<ViewerConnection> open(const ProxyFile& proxy, ViewerEvents events) = 0;
};

}  // namespace kestrova::versions
