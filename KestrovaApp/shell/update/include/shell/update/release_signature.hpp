#pragma once
// The signed statement of a release and its Ed25519 check.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/update/app_update.hpp"
#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

using PublicKey = std::array<std::uint8_t, 32>;

// "kestrova-release\nversion {v}\nplatform {key}\nsize {n}\nsha256 {hex}\n".
std::string releaseStatement(std::string_view version, std::string_view platform, std::uint64_t size,
                             const std::array<std::uint8_t, 32>& sha256);

// Whether `signature` is `key`'s Ed25519 signature of the release's statement.
bool verifyRelease(const PublicKey& key, std::string_view version, std::string_view platform,
                   const ReleaseArchive& archive);

// The key compiled in from the build setting; none in developer builds, which
// then never install by themselves.
std::optional<PublicKey> builtInPublicKey();

// Hexadecimal digits (either case) into bytes; none on a wrong length or digit.
std::optional<std::string> decodeHex(std::string_view hex, std::size_t bytes);
std::string encodeHex(std::string_view bytes);

// Signing, for the release tool and tests: the private key as PEM text.
ve_core::expected<std::array<std::uint8_t, 64>, std::string> signStatement(std::string_view privateKeyPem,
                                                                          std::string_view statement);
// The raw 32-byte public key of a PEM private key.
ve_core::expected<PublicKey, std::string> publicKeyOf(std::string_view privateKeyPem);
// A fresh private key as PEM text (tests make one per run).
ve_core::expected<std::string, std::string> generatePrivateKeyPem();

}  // namespace kestrova::shell::update
