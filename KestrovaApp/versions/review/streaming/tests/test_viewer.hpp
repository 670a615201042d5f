#pragma once
// A browser viewer stand-in for the streaming tests and the benchmark: a second
// webrtcbin in this process that answers the host's offer, trades candidates with
// it, sends "start" on the meta message and keeps what arrives on the "file"
// channel. Optionally slow: it waits after each chunk, as a slow reader would.
#include "versions/review/streaming/viewer_connection.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::versions::testing {

class TestViewer {
public:
    // Without `keepBytes` only the count of received bytes is kept (benchmarks).
    explicit TestViewer(std::chrono::microseconds delayPerChunk = {}, bool keepBytes = true);
    ~TestViewer();

    // Wires the viewer to a host connection: the host's events go to the viewer.
    ViewerEvents eventsForHost();
    void attach(ViewerConnection* host) { host_ = host; }

    bool ended() const { return ended_; }
    std::vector<std::string> texts() const;
    std::vector<std::size_t> chunkSizes() const;
    std::string receivedBytes() const;
    std::uint64_t receivedCount() const { return received_; }
    void sendText(const std::string& text);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    ViewerConnection* host_ = nullptr;
    std::atomic<bool>& ended_;
    std::atomic<std::uint64_t>& received_;
};

}  // namespace kestrova::versions::testing
