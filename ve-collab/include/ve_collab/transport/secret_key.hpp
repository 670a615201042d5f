#pragma once
// An endpoint's Ed25519 key pair. It lives as long as its endpoint, has no text
// form and is never logged.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ve_collab/endpoint_id.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace ve_collab::transport {

class SecretKey {
public:
    // A fresh key from the system's cryptographic generator; empty only when it fails.
    static std::optional<SecretKey> generate();

    // The 32-byte public key: the endpoint id.
    const EndpointId& public_id() const noexcept { return public_id_; }
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

    // For the TLS layer.
    EVP_PKEY* native() const noexcept { return key_.get(); }

private:
    SecretKey() = default;
    std::shared_ptr<EVP_PKEY> key_;
    EndpointId public_id_{};
};

}  // namespace ve_collab::transport
