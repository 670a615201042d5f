// Writes a media fuzz target's seeds: one small file of each container and codec
// the editor reads, made by the tests' own media writer.
//   <target>_seeds <folder>
// The stream copy's target reads a range and the wanted tracks from its first five
// bytes (built with MEDIA_SEED_RANGE_HEADERS): each file is then written once behind
// each of a few such headers.
#include "media_fixtures.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

#ifdef MEDIA_SEED_RANGE_HEADERS
// Start in 1/100 s and length in ms (little-endian; length 0: to the end), then the
// tracks (1 picture, 2 sound). The samples are one second long.
std::string header(int start, int length, int tracks) {
    return {static_cast<char>(start & 0xff), static_cast<char>(start >> 8), static_cast<char>(length & 0xff),
            static_cast<char>(length >> 8), static_cast<char>(tracks)};
}
const std::vector<std::string> headers = {header(0, 0, 3), header(40, 300, 3), header(20, 500, 2), header(0, 700, 1)};
#else
const std::vector<std::string> headers = {std::string()};
#endif

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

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
        const std::filesystem::path plain = folder / sample.name;
        const std::string error = kestrova::mediakit::fixtures::write_sample(plain.string(), sample);
        if (!error.empty()) {
            std::fprintf(stderr, "%s not written: %s\n", sample.name.c_str(), error.c_str());
            continue;
        }
        if (headers.size() == 1 && headers.front().empty()) {
            ++written;
            continue;
        }
        const std::string body = read_all(plain);
        std::filesystem::remove(plain, ec);
        for (std::size_t i = 0; i < headers.size(); ++i) {
            std::ofstream out(folder / (std::to_string(i) + "-" + sample.name), std::ios::binary | std::ios::trunc);
            out << headers[i] << body;
            if (out.good()) ++written;
        }
    }
    return written > 0 ? 0 : 1;
}
