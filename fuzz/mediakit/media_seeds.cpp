// Writes a media fuzz target's seeds: one small file of each container and codec
// the editor reads, made by the tests' own media writer.
//   <target>_seeds <folder>
// A target that reads what to do with the file from its first bytes is built with
// MEDIA_SEED_RANGE_HEADERS (the stream copy: start, length, tracks) or
// MEDIA_SEED_REVERSE_HEADERS (the reversed copy: in-point, consumed length): each
// file is then written once behind each of a few such headers.
#include "media_fixtures.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Times in 1/100 s and lengths in ms, little-endian 16-bit; the samples are one
// second long.
[[maybe_unused]] std::string le16(int v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

#if defined(MEDIA_SEED_RANGE_HEADERS)
// Start, length (0: to the end), then the tracks (1 picture, 2 sound).
std::string header(int start, int length, int tracks) { return le16(start) + le16(length) + static_cast<char>(tracks); }
const std::vector<std::string> headers = {header(0, 0, 3), header(40, 300, 3), header(20, 500, 2), header(0, 700, 1)};
#elif defined(MEDIA_SEED_REVERSE_HEADERS)
// In-point, then the length consumed before it.
std::string header(int in, int consumed) { return le16(in) + le16(consumed); }
const std::vector<std::string> headers = {header(100, 1000), header(50, 300), header(20, 0)};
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
