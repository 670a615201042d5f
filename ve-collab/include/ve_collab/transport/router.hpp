#pragma once
// Hands each incoming connection to the handler of the protocol name it asked for.
#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ve_collab/transport/connection.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab::transport {

class ProtocolHandler {
public:
    virtual ~ProtocolHandler() = default;
    // Called once per admitted connection; held for the life of that connection.
    virtual asio::awaitable<void> accept(Connection connection) = 0;
    virtual asio::awaitable<void> shutdown() { co_return; }
};

class RouterState;

class Router {
public:
    using Handlers = std::vector<std::pair<std::string, std::shared_ptr<ProtocolHandler>>>;

    // Starts accepting on the endpoint, on the engine's runtime.
    static Router spawn(Endpoint endpoint, Handlers handlers);

    // Stops accepting, closes the listener and every connection it admitted, waits
    // for every handler call to end and drops the handlers. A second call returns at
    // once. Dropping the last copy of the handle starts the same without waiting.
    asio::awaitable<ve_core::expected<void, std::string>> shutdown();

    const Endpoint& endpoint() const noexcept;

private:
    Router(Endpoint endpoint, std::shared_ptr<RouterState> state);
    Endpoint endpoint_;
    std::shared_ptr<RouterState> state_;
    // Shared by the handle's copies only: the last copy to go shuts the router down.
    std::shared_ptr<void> running_;
};

}  // namespace ve_collab::transport
