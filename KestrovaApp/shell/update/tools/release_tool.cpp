// Making a release: `release-archive <install-dir> <out.tar.zst> [version]` packs an
// installed program folder with its release marker; `release-sign <archive>
// <private-key.pem> <version> [url]` prints the manifest entry for it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "shell/update/release_archive.hpp"
#include "shell/update/release_manifest.hpp"
#include "shell/update/version_compare.hpp"

namespace {

// Returns 2 so that a script can tell a wrong command line from work that failed, which returns 1.
int usage() {
    std::fprintf(stderr,
                 "usage: kestrova_release release-archive <install-dir> <out.tar.zst> [version]\n"
                 "       kestrova_release release-sign <archive> <private-key.pem> <version> [url]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova::shell::update;
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    // The argument count is part of the match, so a known command with too few or too many
    // arguments falls through to the usage text.
    if (command == "release-archive" && (argc == 4 || argc == 5)) {
        const std::string version = argc == 5 ? argv[4] : localVersion();
        auto written = writeReleaseArchive(argv[2], argv[3], version, platformKey());
        if (!written) {
            std::fprintf(stderr, "release-archive: %s\n", written.error().c_str());
            return 1;
        }
        // printf needs null-terminated text, hence the std::string made from the platform key.
        std::printf("%s: release %s for %s\n", argv[3], version.c_str(), std::string(platformKey()).c_str());
        return 0;
    }
    if (command == "release-sign" && (argc == 5 || argc == 6)) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "release-sign: cannot read %s\n", argv[3]);
            return 1;
        }
        std::ostringstream pem;
        // Reads the whole key into memory, because signing takes the key's text but the archive's
        // path.
        pem << in.rdbuf();
        const std::string archive = argv[2];
        // For "out/a.tar.zst" this gives "a.tar.zst". Without a slash the search returns npos, and
        // adding 1 wraps to 0, so the whole text is kept.
        const std::string name = archive.substr(archive.find_last_of('/') + 1);
        const std::string url = argc == 6 ? argv[5] : "https://downloads.kestrova.app/download/" + name;
        auto entry = signedManifestEntry(archive, pem.str(), argv[4], platformKey(), url);
        if (!entry) {
            std::fprintf(stderr, "release-sign: %s\n", entry.error().c_str());
            return 1;
        }
        // Only the entry goes to standard output, so it can be redirected to a file while errors
        // stay visible.
        std::printf("%s\n", entry->c_str());
        return 0;
    }
    return usage();
}
