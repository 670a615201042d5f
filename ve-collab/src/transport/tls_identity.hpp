#pragma once
// The TLS side of an endpoint: a self-signed certificate over its Ed25519 key and
// the contexts that speak TLS 1.3 only, require the other side's certificate and
// take the peer's id from the key in it, never from anything the peer says.
#include <asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/transport/secret_key.hpp"

typedef struct ssl_st SSL;

namespace ve_collab::transport {

// What the verify step saw during one handshake.
struct HandshakeCheck {
    std::optional<EndpointId> expected;  // the dialled id; empty on the accepting side
    std::optional<EndpointId> seen;
    bool wrong_key_type = false;
};

struct TlsContexts {
    asio::ssl::context server{asio::ssl::context::tls_server};
    asio::ssl::context client{asio::ssl::context::tls_client};
    // Protocol names the accepting side selects from; set before it accepts.
    std::vector<std::string> alpn_names;
};

// Empty with a reason when OpenSSL refuses a step.
std::shared_ptr<TlsContexts> make_tls_contexts(const SecretKey& key, std::string& problem);

void attach_check(SSL* ssl, HandshakeCheck* check);
// Offers exactly one protocol name.
void offer_alpn(SSL* ssl, const std::string& name);
std::string selected_alpn(SSL* ssl);
// The Ed25519 key of the peer's certificate after a handshake.
std::optional<EndpointId> peer_key(SSL* ssl);

}  // namespace ve_collab::transport
