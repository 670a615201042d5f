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
    // for every handler call to end and drops the handlers. A second call returns at once.
    asio::awaitable<ve_core::expected<void, std::string>> shutdown();

    const Endpoint& endpoint() const noexcept;

private:
    explicit Router(std::shared_ptr<RouterState> state) : state_(std::move(state)) {}
    std::shared_ptr<RouterState> state_;
};

}  // namespace ve_collab::transport
