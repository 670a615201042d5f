/*
 * Checks which clients an endpoint lets through to its handler, how a failed dial reads, and which
 * addresses an endpoint gives out. Peers from make_peer dial each other over loopback, while a
 * bare OpenSSL client and a raw socket play programs that do not follow the protocol. A refusal is
 * judged from both ends: by the error or disconnect the caller sees, and by the accepting side's
 * recorder, whose call count must not move. The hand-made clients each run on their own
 * io_context, driven by the test thread for a limited time.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "transport_support.hpp"
#include "ve_core/random_bytes.hpp"

namespace {

using namespace ve_collab_test;
using asio::ip::tcp;

// A self-signed certificate over `key` for clients that are not ours.
X509* self_signed(EVP_PKEY* key, const EVP_MD* md) {
    // The caller owns the result and frees it with X509_free. The key stays the caller's too,
    // since X509_set_pubkey takes its own reference.
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until an hour from now, so the dates give no ground for refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("stranger"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed. Signing has to come last, because the
    // signature covers every field set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, md);
    return cert;
}

enum class Stranger { Tls12Only, RsaCertificate, NoCertificate };

// Connects a client that is not ours and says whether A ended the connection
// (during or after the handshake) within the handshake limit.
bool refused(Stranger kind, const ve_collab::SocketAddress& where) {
    // Handlers run only inside run_for on this thread, so `ended` needs no lock and may be
    // captured by reference.
    asio::io_context io;
    asio::ssl::context ctx(kind == Stranger::Tls12Only ? asio::ssl::context::tlsv12_client
                                                         : asio::ssl::context::tls_client);
    SSL_CTX* raw = ctx.native_handle();
    // This client accepts whatever certificate it is shown, so its own check of the server cannot
    // be what ends the connection.
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
    if (kind == Stranger::Tls12Only) SSL_CTX_set_max_proto_version(raw, TLS1_2_VERSION);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    if (kind == Stranger::RsaCertificate) {
        key = EVP_RSA_gen(2048);
        cert = self_signed(key, EVP_sha256());
        SSL_CTX_use_certificate(raw, cert);
        SSL_CTX_use_PrivateKey(raw, key);
    }
    asio::ssl::stream<tcp::socket> stream(io, ctx);
    // ALPN lists carry a length byte before each name: 0x11 is the 17 characters of the name. The
    // array holds 19 bytes with its terminating zero, so 18 are passed.
    const unsigned char alpn[] = "\x11kestrova-collab/1";
    SSL_set_alpn_protos(stream.native_handle(), alpn, sizeof alpn - 1);
    asio::error_code ec;
    stream.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), where.port()), ec);
    bool ended = false;
    // A failed TCP connect leaves `ended` false: a listener that cannot be reached does not count
    // as a refusal.
    if (!ec) {
        stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
            if (e) {
                ended = true;
                return;
            }
            // A TLS 1.3 client can finish its handshake before the server has judged its
            // certificate, so success here proves nothing yet; the read shows whether the
            // connection is then ended. The buffer is static because the read outlives this
            // handler.
            static std::array<char, 64> sink;
            stream.async_read_some(asio::buffer(sink), [&](const asio::error_code& r, std::size_t) { ended = r.value() != 0; });
        });
        // Returns as soon as no work is left, so a refusal ends the wait early; a connection still
        // open after 11 seconds leaves `ended` false.
        io.run_for(std::chrono::seconds(11));
    }
    // Both calls accept null, which is what the kinds without a certificate pass. The context
    // keeps its own references.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ended;
}

TEST(PeerAuthentication, WrongKeysAndProtocolsAreRefusedBeforeTheHandler) {
    Peer a = make_peer();
    Peer b = make_peer();
    auto other = SecretKey::generate();
    ASSERT_TRUE(other.has_value());

    // A's real address paired with another key's id: the dial reaches A, whose key then differs
    // from the one expected.
    ve_collab::PeerAddress impostor = a.address();
    impostor.endpoint_id = other->public_id();
    auto mismatch = run(b.endpoint->connect(impostor, collab_alpn));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_NE(mismatch.error().text().find("peer key mismatch: expected "), std::string::npos)
        << mismatch.error().text();

    auto wrong_protocol = run(b.endpoint->connect(a.address(), "kestrova-collab/2"));
    ASSERT_FALSE(wrong_protocol.has_value());
    EXPECT_NE(wrong_protocol.error().text().find("no application protocol in common"), std::string::npos)
        << wrong_protocol.error().text();

    for (Stranger kind : {Stranger::Tls12Only, Stranger::RsaCertificate, Stranger::NoCertificate}) {
        EXPECT_TRUE(refused(kind, a.endpoint->local_address())) << static_cast<int>(kind);
    }
    // Five attempts came before this, two dials by B and three strangers, and none may have
    // reached the handler.
    EXPECT_EQ(a.recorder->calls(), 0);
}

TEST(PeerAuthentication, GarbageOnPlainTcpIsDroppedAndServiceGoesOn) {
    EndpointConfig config;
    // Keeps A's limit well inside the 10 seconds waited below.
    config.handshake_timeout = std::chrono::milliseconds(2000);
    Peer a = make_peer(config);
    asio::io_context io;
    tcp::socket raw(io);
    raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.endpoint->local_address().port()));
    std::array<std::uint8_t, 64> junk{};
    ASSERT_TRUE(ve_core::random_bytes(junk));
    asio::write(raw, asio::buffer(junk));
    bool dropped = false;
    std::array<char, 256> sink{};
    // A may send bytes before it closes, so reads are repeated until one fails. The function
    // refers to itself and must stay alive until run_for returns.
    std::function<void(const asio::error_code&, std::size_t)> on_read = [&](const asio::error_code& e, std::size_t) {
        if (e) {
            dropped = true;
            return;
        }
        raw.async_read_some(asio::buffer(sink), on_read);
    };
    raw.async_read_some(asio::buffer(sink), on_read);
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(dropped);

    Peer b = make_peer();
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(a.recorder->connection(0).has_value());
    // Only B's connection is counted; the junk one never got as far as the handler.
    EXPECT_EQ(a.recorder->calls(), 1);
}

TEST(PeerAuthentication, AllAddressesFailingAreListedEachWithItsError) {
    Peer a = make_peer();
    ve_collab::PeerAddress nowhere = a.address();
    auto closed_port = ve_collab::SocketAddress::parse("127.0.0.1:1");
    // The same dead address twice: each entry is reported, with no merging of duplicates. The test
    // relies on nothing listening on port 1.
    nowhere.direct_addresses = {*closed_port, *closed_port};
    EndpointConfig quick;
    quick.dial_stagger = std::chrono::milliseconds(10);
    Peer b = make_peer(quick);
    auto r = run(b.endpoint->connect(nowhere, collab_alpn));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "127.0.0.1:1: connection refused; 127.0.0.1:1: connection refused");
}

TEST(PeerAuthentication, SecondAddressWinsWhenTheFirstIsDead) {
    Peer a = make_peer();
    Peer b = make_peer();
    ve_collab::PeerAddress addr = a.address();
    // The dead address goes in front and A's own stays behind it, so success means the dial moved
    // past a failure.
    addr.direct_addresses.insert(addr.direct_addresses.begin(), *ve_collab::SocketAddress::parse("127.0.0.1:1"));
    auto conn = run(b.endpoint->connect(addr, collab_alpn));
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    EXPECT_EQ(conn->remote_id(), a.endpoint->id());
}

TEST(PeerEndpoint, DirectAddressesFollowTheListener) {
    Peer loop = make_peer();
    auto addrs = loop.endpoint->direct_addresses();
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(addrs[0].to_string(), "127.0.0.1:" + std::to_string(loop.endpoint->local_address().port()));

    auto key = SecretKey::generate();
    EndpointConfig everywhere;
    // Wildcard address with port 0: the system picks the port, and the addresses listed must carry
    // that one.
    everywhere.listen = ve_collab::SocketAddress::parse("[::]:0");
    everywhere.relay_url = "none";
    auto ep = Endpoint::bind(*key, everywhere);
    ASSERT_TRUE(ep.has_value()) << ep.error().text();
    bool seen_v6 = false;
    for (const auto& a : ep->direct_addresses()) {
        EXPECT_EQ(a.port(), ep->local_address().port());
        EXPECT_FALSE(a.is_v4() && a.octets()[0] == 127) << a.to_string();
        if (!a.is_v4()) {
            seen_v6 = true;
            // Tests for link-local fe80::/10: first byte 0xfe and top two bits of the second 10.
            // So fe80 and febf match, fec0 does not.
            EXPECT_FALSE(a.octets()[0] == 0xfe && (a.octets()[1] & 0xc0) == 0x80) << a.to_string();
        } else {
            EXPECT_FALSE(seen_v6) << "IPv4 addresses come first";
        }
    }
    ep->close();
}

}  // namespace
