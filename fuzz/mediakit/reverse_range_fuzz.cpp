// Arbitrary bytes as the source of a reversed copy: the first four bytes choose the
// in-point and the consumed length, the rest is the file. Reading may fail but must
// not crash, hang or allocate without bound, and every frame handed over has the
// reader's size.
#include "mediakit/reverse_reader.hpp"

#include "fuzz_workspace.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorkspace workspace("reverse-range-fuzz");
    using namespace kestrova::mediakit;
    if (size < 4) return 0;
    const double in = (data[0] | (data[1] << 8)) / 100.0;     // 0 to 655 s
    const double consumed = (data[2] | (data[3] << 8)) / 1000.0;  // 0 to 65 s
    const std::filesystem::path media = workspace.root / "input.mp4";
    {
        std::ofstream out(media, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 4), static_cast<std::streamsize>(size - 4));
    }
    auto reader = ReverseReader::open(media.string());
    if (!reader.has_value()) return 0;
    const double length = reverse_range_length(reader->source_duration(), in, consumed);
    const int w = reader->width();
    const int h = reader->height();
    std::int64_t frames = 0;
    auto read = reader->read(
        in, length,
        [&](const AVFrame& f) -> MediaResult<void> {
            if (f.width != w || f.height != h || f.format != AV_PIX_FMT_YUV420P) __builtin_trap();
            // Enough to show the walk; a long range of a valid file would only repeat it.
            if (++frames > 600) return ve_core::unexpected(MediaError{MediaErrorKind::Cancelled});
            return {};
        },
        4LL * 1024 * 1024);
    (void)read;
    return 0;
}
