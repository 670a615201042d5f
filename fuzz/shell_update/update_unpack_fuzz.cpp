// Arbitrary bytes as a downloaded release archive, unpacked into a scratch folder.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/update/leftovers.hpp"
#include "shell/update/release_unpack.hpp"

namespace {

// One private folder for the whole run, removed when the fuzzer exits.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-fuzz-unpack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch() { kestrova::shell::update::removeTree(path); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova::shell::update;
    static const Scratch scratchFolder;
    const auto& scratch = scratchFolder.path;
    const auto archive = scratch / "input.tar.zst";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    UnpackLimits limits;
    limits.maxBytes = 64 << 20;
    auto staged = unpackRelease(archive, scratch, "0.3.0", "linux-x86_64", limits);
    if (staged) removeTree(*staged);
    return 0;
}
