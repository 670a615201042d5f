/*
 * Computes a seeded 32-bit xxHash and a 16-byte MD5 over a byte span.
 */
#include "vesk/history/codec/checksum.hpp"

#include <openssl/evp.h>
#include <xxhash.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

std::uint32_t xxhash32(ByteSpan bytes) noexcept { return XXH32(bytes.data(), bytes.size(), kXxhashSeed); }

std::array<std::uint8_t, 16> md5(ByteSpan bytes) {
    std::array<std::uint8_t, 16> out{};
    unsigned int len = 0;
    // OpenSSL returns 1 on success; a digest of another length is fatal too.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr) != 1 || len != out.size())
        fatal("MD5 digest failed");
    return out;
}

}  // namespace vesk
