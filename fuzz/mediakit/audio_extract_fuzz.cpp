// Arbitrary bytes as a media file whose sound is extracted for a speech service.
// Extraction may fail but must not crash, hang or allocate without bound; a failure
// leaves no file in the folder, and a success leaves exactly the file it names.
#include "mediakit/audio_extractor.hpp"

#include "fuzz_workspace.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct Workspace : FuzzWorkspace {
    std::filesystem::path out;
    Workspace() : FuzzWorkspace("audio-extract-fuzz"), out(root / "out") { std::filesystem::create_directory(out); }
};

std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace workspace;
    using namespace kestrova::mediakit;
    const std::filesystem::path media = workspace.root / "input.mov";
    {
        std::ofstream out(media, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A bound of ten minutes keeps a file that claims hours of sound quick to refuse.
    auto got = AudioExtractor::extract(media.string(), workspace.out.string(), {}, 600);
    if (got.has_value()) {
        if (files_in(workspace.out) != 1 || !std::filesystem::exists(got->path)) __builtin_trap();
        std::filesystem::remove(got->path);
    } else if (files_in(workspace.out) != 0) {
        __builtin_trap();
    }
    return 0;
}
