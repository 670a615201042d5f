// The seeds of vesk_resealed, from the writer of this build: every export mode of a
// document holding every container kind, one file each, into the folder given.
#include <filesystem>
#include <fstream>

#include "entries/document/resealed_entry.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    for (const vesk::fuzz::NamedBlob& b : vesk::fuzz::writer_blobs()) {
        std::ofstream out(dir / (b.name + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
