/*
 * Builds the TLS 1.3 contexts of an endpoint and ties the peer's identity to the Ed25519 key in
 * its certificate. make_tls_contexts() signs one certificate and installs it in both contexts
 * together with verify_peer(). For each connection attach_check() must run before the handshake,
 * because the verify callback finds its HandshakeCheck through the SSL object and refuses the peer
 * without one. The ALPN helpers offer, choose and read back the protocol name.
 */
#include "tls_identity.hpp"

#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace ve_collab::transport {
namespace {

int check_index() {
    // One slot number for the whole process, reserved on first use; storing and looking up must
    // use the same one.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::optional<EndpointId> ed25519_key_of(X509* cert) {
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    EndpointId id{};
    std::size_t len = id.size();
    if (EVP_PKEY_get_raw_public_key(key, id.data(), &len) != 1 || len != id.size()) return std::nullopt;
    return id;
}

// Accepts a lone self-signed certificate over an Ed25519 key; the dialler also
// requires the key it dialled.
int verify_peer(int /*preverified*/, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<HandshakeCheck*>(SSL_get_ex_data(ssl, check_index())) : nullptr;
    // Only depth 0, the peer's own certificate, can pass. The return value replaces OpenSSL's own
    // verdict, which would refuse a self-signed certificate.
    if (check == nullptr || X509_STORE_CTX_get_error_depth(store) != 0) return 0;
    auto id = ed25519_key_of(X509_STORE_CTX_get_current_cert(store));
    if (!id) {
        check->wrong_key_type = true;
        return 0;
    }
    // Recorded before the comparison, so the dialling side can see which key answered even when it
    // is the wrong one.
    check->seen = id;
    if (check->expected && *check->expected != *id) return 0;
    return 1;
}

// The input is a row of names, each behind a length byte: 2, 'a', 'b', 1, 'c' is read at positions
// 0 and 3. The outer loop follows the client's list, so the client's order decides, not the order
// of registration.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void* arg) {
    const auto* names = static_cast<const std::vector<std::string>*>(arg);
    unsigned int pos = 0;
    while (pos < inlen) {
        unsigned int len = in[pos];
        // An empty name or one that runs past the input ends the search, which then refuses the
        // handshake.
        if (len == 0 || pos + 1 + len > inlen) break;
        for (const std::string& name : *names) {
            if (name.size() == len && std::memcmp(name.data(), in + pos + 1, len) == 0) {
                *out = in + pos + 1;
                *outlen = static_cast<unsigned char>(len);
                return SSL_TLSEXT_ERR_OK;
            }
        }
        pos += 1 + len;
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

struct X509Deleter {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

std::unique_ptr<X509, X509Deleter> self_signed(EVP_PKEY* key) {
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!cert) return nullptr;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The steps stop at the first failure. Version 2 stands for X.509 v3, the dates run from an
    // hour ago to 30 days ahead, and issuer equals subject. Signing comes last because it covers
    // all the other fields; it names no digest, as Ed25519 requires.
    bool ok = serial && X509_set_version(cert.get(), 2) == 1 &&
              BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("kestrova peer"), -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key, nullptr) > 0;
    return ok ? std::move(cert) : nullptr;
}

bool configure(SSL_CTX* ctx, X509* cert, EVP_PKEY* key) {
    // Without tickets or a session cache no session is resumed, so each handshake is a full one in
    // which the peer presents its certificate.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
    return SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
           SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
}

}  // namespace

std::shared_ptr<TlsContexts> make_tls_contexts(const SecretKey& key, std::string& problem) {
    auto cert = self_signed(key.native());
    if (!cert) {
        problem = "cannot make the endpoint certificate";
        return nullptr;
    }
    auto contexts = std::make_shared<TlsContexts>();
    // Each context takes its own reference to the certificate and the key, so cert may be released
    // on return.
    if (!configure(contexts->server.native_handle(), cert.get(), key.native()) ||
        !configure(contexts->client.native_handle(), cert.get(), key.native())) {
        problem = "cannot set up TLS 1.3";
        return nullptr;
    }
    // The callback keeps a pointer to this vector, which lives in the same object as the context.
    // Names added later are therefore seen.
    SSL_CTX_set_alpn_select_cb(contexts->server.native_handle(), select_alpn, &contexts->alpn_names);
    return contexts;
}

// Only the pointer is stored, so the check must outlive the handshake.
void attach_check(SSL* ssl, HandshakeCheck* check) { SSL_set_ex_data(ssl, check_index(), check); }

void offer_alpn(SSL* ssl, const std::string& name) {
    std::vector<unsigned char> wire;
    // The length has to fit in one byte, so a name may have 1 to 255 characters.
    wire.push_back(static_cast<unsigned char>(name.size()));
    wire.insert(wire.end(), name.begin(), name.end());
    SSL_set_alpn_protos(ssl, wire.data(), static_cast<unsigned int>(wire.size()));
}

std::string selected_alpn(SSL* ssl) {
    const unsigned char* data = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl, &data, &len);
    // The name is not terminated and belongs to the SSL object, so it is copied by length; no
    // agreed protocol gives an empty string.
    return data ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
}

// The certificate is borrowed and must not be freed here. The result is empty without a
// certificate or with another type of key.
std::optional<EndpointId> peer_key(SSL* ssl) { return ed25519_key_of(SSL_get0_peer_certificate(ssl)); }

}  // namespace ve_collab::transport
