/*
 * Prepares the TLS settings for a relay and opens links with them. Opening resolves the host,
 * tries its addresses in turn until one connects, then runs a TLS handshake that must prove the
 * host's identity and agree on the relay protocol. A link is handed out only after all of that;
 * the failures handled on the way come back as text. Connecting and handshaking have separate time
 * limits.
 */
#include "relay_client.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "deadline.hpp"
#include "tls_identity.hpp"
#include "ve_core/log.hpp"

namespace ve_collab::transport {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

}  // namespace

std::shared_ptr<RelayClient> make_relay_client(const RelayUrl& url, const std::optional<std::string>& ca_file) {
    auto client = std::make_shared<RelayClient>();
    client->url = url;
    SSL_CTX* ctx = client->context.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Makes a bad certificate chain abort the handshake; the null callback leaves OpenSSL's own
    // verdict in force.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Failure is tolerated, but its entry must leave the thread's OpenSSL error queue, or a later
    // operation could report it as its own.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
    // Adds to the default authorities loaded above and does not replace them.
    if (ca_file && SSL_CTX_load_verify_locations(ctx, ca_file->c_str(), nullptr) != 1) {
        ERR_clear_error();
        log().warn("cannot read the relay trust anchor file; only the system's authorities are trusted");
    }
    return client;
}

asio::awaitable<ve_core::expected<std::shared_ptr<RelayLink>, std::string>> open_relay_link(
    std::shared_ptr<RelayClient> client, Strand strand, std::chrono::milliseconds connect_timeout,
    std::chrono::milliseconds handshake_timeout) {
    // The reference stays valid across suspensions because the coroutine holds `client` by value.
    const RelayUrl& url = client->url;
    asio::ip::tcp::resolver resolver(strand);
    asio::error_code ec;
    auto found = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ve_core::unexpected("cannot resolve " + url.host + ": " + ec.message());
    asio::ip::tcp::socket socket(strand);
    // Reported as it stands only if the lookup yields no entries; otherwise the last failed
    // attempt overwrites it.
    std::string failure = "no address for " + url.host;
    bool connected = false;
    for (const auto& entry : found) {
        asio::error_code ignored;
        // A socket from a failed attempt cannot be reused. Once closed, async_connect reopens it
        // for the next address's family, IPv4 or IPv6.
        socket.close(ignored);
        bool timed = false;
        {
            // The limit applies per address: with three addresses and 5 s each, connecting may
            // take 15 s.
            Deadline limit(strand, socket, connect_timeout);
            co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
            timed = limit.fired();
        }
        if (!ec && !timed) {
            connected = true;
            break;
        }
        failure = timed ? "connection timed out" : ec == asio::error::connection_refused ? "connection refused"
                                                                                          : ec.message();
    }
    if (!connected) co_return ve_core::unexpected(failure);
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    auto pipe = std::make_shared<TlsPipe>(std::move(socket), client->context, false);
    SSL* ssl = pipe->native_handle();
    if (ssl == nullptr) co_return ve_core::unexpected(std::string("handshake failed: out of memory"));
    offer_alpn(ssl, std::string(relay_alpn));
    // Chain verification alone would accept a valid certificate for another host, so the host is
    // bound here. Server name indication carries only DNS names, hence an address is just matched
    // against the certificate.
    if (url.host_is_address()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
    }
    bool timed = false;
    {
        Deadline limit(strand, pipe->socket(), handshake_timeout);
        ec = co_await pipe->handshake();
        timed = limit.fired();
    }
    std::string why;
    // The time limit comes first because the error code would then describe only the interruption.
    // After it, a verification result says more than the general handshake error.
    if (timed) {
        why = "timed out";
    } else if (ec) {
        long verify = SSL_get_verify_result(ssl);
        why = verify != X509_V_OK ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify)
                                  : ec.message();
    } else if (selected_alpn(ssl) != relay_alpn) {
        // TLS can complete without the server choosing a protocol, so success alone does not show
        // that a relay answered.
        why = "no application protocol in common";
    }
    if (!why.empty()) {
        asio::error_code ignored;
        pipe->socket().close(ignored);
        co_return ve_core::unexpected("handshake failed: " + why);
    }
    co_return std::make_shared<RelayLink>(std::move(pipe));
}

}  // namespace ve_collab::transport
