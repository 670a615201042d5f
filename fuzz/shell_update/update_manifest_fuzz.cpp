// Arbitrary bytes as the update manifest: read, check the entry, verify.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/update/release_manifest.hpp"
#include "shell/update/release_signature.hpp"

// Each stage feeds the next: a body that is no manifest, or a manifest without an offer, ends the
// run early, so verifyRelease sees just entries that offeredUpdate passed. Its verdict is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova::shell::update;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = readManifest(body, "linux-x86_64");
    if (!manifest) return 0;
    auto offer = offeredUpdate(*manifest);
    if (!offer) return 0;
    const PublicKey key{};
    (void)verifyRelease(key, offer->version, "linux-x86_64", offer->archive);
    return 0;
}
