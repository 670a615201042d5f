/*
 * Computes SHA-256 digests in one call to OpenSSL, as raw bytes or as 64 lowercase hex digits; a
 * failed computation trips the invariant instead of returning an error.
 */
#include "ve_core/sha256.hpp"

#include <openssl/evp.h>

#include "ve_core/invariant.hpp"

namespace ve_core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    const bool ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1;
    VE_INVARIANT(ok && length == digest.size(), "SHA-256 could not be computed");
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : sha256(bytes)) {
        // High half first: 0xA5 gives 'a', then '5'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace ve_core
