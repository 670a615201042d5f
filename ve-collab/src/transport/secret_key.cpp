/*
 * Creates Ed25519 keys and signs with them through OpenSSL. generate() also stores the public half
 * as the id, and sign() uses the shared private key.
 */
#include "ve_collab/transport/secret_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "ve_core/invariant.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_collab::transport {

std::optional<SecretKey> SecretKey::generate() {
    std::array<std::uint8_t, 32> seed{};
    if (!ve_core::random_bytes(seed)) return std::nullopt;
    EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    // Wiped before the result is checked, so the failure path clears the seed too.
    OPENSSL_cleanse(seed.data(), seed.size());
    if (raw == nullptr) return std::nullopt;
    SecretKey key;
    // Owned from here on, so the early return below frees the key.
    key.key_.reset(raw, EVP_PKEY_free);
    std::size_t len = key.public_id_.size();
    if (EVP_PKEY_get_raw_public_key(raw, key.public_id_.data(), &len) != 1 || len != key.public_id_.size()) {
        return std::nullopt;
    }
    return key;
}

std::array<std::uint8_t, 64> SecretKey::sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> sig{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = sig.size();
    // No digest is named because Ed25519 does its own hashing and takes the whole message at once.
    bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
              EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) == 1;
    VE_INVARIANT(ok && len == sig.size(), "Ed25519 signing failed");
    return sig;
}

}  // namespace ve_collab::transport
