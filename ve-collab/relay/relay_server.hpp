#pragma once
// The relay: endpoints keep a home connection here; a dialler that cannot
// reach an endpoint directly asks the relay, which has the endpoint open a
// second connection and then forwards bytes between the two unchanged. The
// peers' own TLS runs inside, so the relay sees no content and cannot pose as
// either peer. Everything runs on one thread of the io_context given.
#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "relay_options.hpp"
#include "ve_collab/socket_address.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab::relay {

class RelayServerState;

class RelayServer {
public:
    // Reads the certificate and key and starts listening; the io_context must be
    // run by exactly one thread.
    static ve_core::expected<RelayServer, std::string> start(asio::io_context& io, const RelayOptions& options);

    SocketAddress local_address() const;
    // Sees every byte a splice forwards, as it forwards it (for tests). Set it
    // before the first splice.
    void set_forward_hook(std::function<void(std::span<const std::uint8_t>)> hook);
    // Stops listening and closes every connection.
    void stop();

private:
    explicit RelayServer(std::shared_ptr<RelayServerState> state) : state_(std::move(state)) {}
    std::shared_ptr<RelayServerState> state_;
};

}  // namespace ve_collab::relay
