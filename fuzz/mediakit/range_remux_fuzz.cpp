// Arbitrary bytes as the source of a stream copy: the first five bytes choose the
// range's start and length and which tracks are wanted, the rest is the file.
// Copying may fail but must not crash, hang or allocate without bound; a failure
// leaves nothing at the output path, and a success leaves a file there.
#include "mediakit/range_remuxer.hpp"

#include "fuzz_workspace.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorkspace workspace("range-remux-fuzz");
    using namespace kestrova::mediakit;
    if (size < 5) return 0;
    RemuxRequest request;
    request.start = (data[0] | (data[1] << 8)) / 100.0;  // 0 to 655 s
    const int length = data[2] | (data[3] << 8);           // 0 to 65 s in ms; 0: to the end
    if (length > 0) request.duration = length / 1000.0;
    request.video = (data[4] & 1) != 0;
    request.audio = (data[4] & 2) != 0;
    const std::filesystem::path media = workspace.root / "input.mp4";
    const std::filesystem::path output = workspace.root / "cut.mp4";
    {
        std::ofstream out(media, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 5), static_cast<std::streamsize>(size - 5));
    }
    request.source = media.string();
    request.output = output.string();
    auto done = RangeRemuxer::remux(request);
    std::error_code ignored;
    const bool there = std::filesystem::exists(output, ignored);
    if (done.has_value() != there) __builtin_trap();
    std::filesystem::remove(output, ignored);
    return 0;
}
