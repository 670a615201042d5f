#pragma once
// The endpoint's side of a relay: a TLS context that trusts the system's
// authorities plus an optional extra one, and opening a checked connection.
#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connection_state.hpp"
#include "relay_link.hpp"
#include "ve_collab/transport/relay_url.hpp"

namespace ve_collab::transport {

struct RelayClient {
    RelayUrl url;
    asio::ssl::context context{asio::ssl::context::tls_client};
};

// Never fails: an extra trust anchor that cannot be read is logged and left out,
// so that relay's certificate is refused.
std::shared_ptr<RelayClient> make_relay_client(const RelayUrl& url, const std::optional<std::string>& ca_file);

// TCP to the relay, then TLS 1.3 naming the relay's protocol, with the
// certificate checked against the URL's host. The error reads like a dial failure.
asio::awaitable<ve_core::expected<std::shared_ptr<RelayLink>, std::string>> open_relay_link(
    std::shared_ptr<RelayClient> client, Strand strand, std::chrono::milliseconds connect_timeout,
    std::chrono::milliseconds handshake_timeout);

}  // namespace ve_collab::transport
