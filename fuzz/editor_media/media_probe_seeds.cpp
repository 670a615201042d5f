// Writes the media fuzz target's seeds: one small file of each container and codec
// the editor reads, made by the tests' own media writer.
//   media_probe_seeds <folder>
#include "media_fixtures.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int written = 0;
    for (const auto& sample : kestrova::mediakit::fixtures::samples()) {
        const std::string error = kestrova::mediakit::fixtures::write_sample((folder / sample.name).string(), sample);
        if (error.empty()) ++written;
        else std::fprintf(stderr, "%s not written: %s\n", sample.name.c_str(), error.c_str());
    }
    return written > 0 ? 0 : 1;
}
