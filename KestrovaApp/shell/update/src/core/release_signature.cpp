/*
 * Makes and checks the Ed25519 signatures of releases with OpenSSL, and holds the hexadecimal
 * helpers that go with them. What gets signed is not the archive itself but a short text built by
 * releaseStatement from version, platform, size and digest; verifyRelease rebuilds that text and
 * tests the signature against it. The private key side, signStatement, publicKeyOf and
 * generatePrivateKeyPem, works on PEM text and reports errors as strings. OpenSSL objects are held
 * by unique_ptr, so each early return frees them.
 */
#include "shell/update/release_signature.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include <fmt/format.h>

namespace kestrova::shell::update {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns -1 for anything that is not a hexadecimal digit; 'b' and 'B' both give 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The BIO reads the caller's text in place and is gone before the function returns, so pem need
// only live for the call.
ve_core::expected<Pkey, std::string> readPrivateKey(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return ve_core::unexpected(std::string("out of memory"));
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other kinds of key, such as RSA, which would load without error; the type is
    // therefore checked as well.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return ve_core::unexpected(std::string("the private key is not an Ed25519 key in PEM form"));
    }
    return key;
}

}  // namespace

// The length test comes first, so hex[2 * i + 1] is always in range. For \"1f\" the digits are 1
// and 15, and 1 * 16 + 15 gives the byte 31.
std::optional<std::string> decodeHex(std::string_view hex, std::size_t bytes) {
    if (hex.size() != bytes * 2) return std::nullopt;
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string encodeHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast a byte of 0x80 or more could be negative and index before the start of
        // digits.
        auto u = static_cast<unsigned char>(c);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 15]);
    }
    return out;
}

// Signer and verifier must produce these bytes exactly, down to the last newline and the lowercase
// digest; any change to the wording makes existing signatures fail. Each value has a line of its
// own, so a version must not hold a newline. offeredUpdate refuses such versions before they get
// here.
std::string releaseStatement(std::string_view version, std::string_view platform, std::uint64_t size,
                             const std::array<std::uint8_t, 32>& sha256) {
    const std::string digest(reinterpret_cast<const char*>(sha256.data()), sha256.size());
    return fmt::format("kestrova-release\nversion {}\nplatform {}\nsize {}\nsha256 {}\n", version, platform, size,
                       encodeHex(digest));
}

// Tells whether the key's owner signed this version, platform, size and digest together. The
// archive's content is not read here, so a true result says nothing about a file until its digest
// has been compared with archive.sha256.
bool verifyRelease(const PublicKey& key, std::string_view version, std::string_view platform,
                   const ReleaseArchive& archive) {
    const std::string statement = releaseStatement(version, platform, archive.size, archive.sha256);
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a digest
    // named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // EVP_DigestVerify gives 1 for a match, and 0 or a negative number otherwise. Comparing with 1
    // keeps an error from counting as true.
    return EVP_DigestVerify(ctx.get(), archive.signature.data(), archive.signature.size(),
                            reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}

// Gives nullopt when the built-in text is not exactly 64 hexadecimal digits.
std::optional<PublicKey> builtInPublicKey() {
    auto raw = decodeHex(KESTROVA_UPDATE_PUBLIC_KEY, 32);
    if (!raw) return std::nullopt;
    PublicKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
}

ve_core::expected<std::array<std::uint8_t, 64>, std::string> signStatement(std::string_view privateKeyPem,
                                                                          std::string_view statement) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return ve_core::unexpected(key.error());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> signature{};
    // Goes in as the room available and comes back as the bytes written; a length other than 64 is
    // treated as a failure.
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size()) != 1 ||
        length != signature.size()) {
        return ve_core::unexpected(std::string("signing failed"));
    }
    return signature;
}

ve_core::expected<PublicKey, std::string> publicKeyOf(std::string_view privateKeyPem) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return ve_core::unexpected(key.error());
    PublicKey out{};
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), out.data(), &length) != 1 || length != out.size()) {
        return ve_core::unexpected(std::string("the public key could not be read"));
    }
    return out;
}

ve_core::expected<std::string, std::string> generatePrivateKeyPem() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return ve_core::unexpected(std::string("key generation failed"));
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM is written unencrypted and readPrivateKey can load it
    // without a password.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return ve_core::unexpected(std::string("the key could not be written"));
    }
    char* data = nullptr;
    // data points into memory the BIO owns, so the text is copied into a string before the BIO is
    // freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace kestrova::shell::update
