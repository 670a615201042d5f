// Arbitrary bytes as a downloaded release archive, unpacked into a scratch folder.
//
// Random bytes rarely make a tar header with a valid checksum, so an input that
// starts with "entries\n" instead lists the archive's entries, one a line, and is
// written as a real archive first; the unpacker's own checks then see every kind of
// entry, name and link:
//   d NAME | f NAME DATA | x NAME DATA (mode 0755) | l NAME TARGET | h NAME TARGET | c NAME | p NAME
//
// Either way: an accepted release lies wholly in its staged folder (no link inside
// it leads out, the marker names the asked version), nothing is ever written beside
// the scratch folder, and a refused one leaves nothing behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "release_fixture.hpp"
#include "shell/update/leftovers.hpp"
#include "shell/update/release_marker.hpp"
#include "shell/update/release_unpack.hpp"

namespace {

namespace fs = std::filesystem;
using kestrova::shell::update::test::ArchiveEntry;
using kestrova::shell::update::test::EntryType;

constexpr std::string_view entriesMagic = "entries\n";
constexpr std::string_view version = "0.3.0";
constexpr std::string_view platform = "linux-x86_64";

// <root>/parent is where releases are staged; nothing else may appear in <root>.
struct Scratch {
    fs::path root;
    fs::path parent;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-fuzz-unpack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        parent = root / "parent";
        fs::create_directory(parent);
    }
    ~Scratch() { kestrova::shell::update::removeTree(root); }
};

std::vector<ArchiveEntry> parseEntries(std::string_view text) {
    std::vector<ArchiveEntry> entries;
    while (!text.empty() && entries.size() < 64) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.size() < 3 || line[1] != ' ') continue;
        const char kind = line[0];
        line.remove_prefix(2);
        const auto space = line.find(' ');
        ArchiveEntry e;
        e.name = std::string(line.substr(0, space));
        const std::string rest = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
        switch (kind) {
        case 'd': e.type = EntryType::Folder; e.perm = 0755; break;
        case 'f': e.type = EntryType::File; e.data = rest; break;
        case 'x': e.type = EntryType::File; e.data = rest; e.perm = 0755; break;
        case 'l': e.type = EntryType::Link; e.target = rest; e.perm = 0777; break;
        case 'h': e.type = EntryType::HardLink; e.target = rest; break;
        case 'c': e.type = EntryType::CharDevice; break;
        case 'p': e.type = EntryType::Fifo; break;
        default: continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Every link of the accepted tree, resolved by the system as far as it exists, stays inside.
void checkAccepted(const fs::path& staged, const fs::path& parent) {
    if (staged.parent_path() != parent) std::abort();
    const fs::path top = fs::canonical(staged);
    for (auto it = fs::recursive_directory_iterator(staged); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink()) continue;
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec || !inside(resolved, top)) std::abort();
    }
    const auto marker = kestrova::shell::update::readMarker(staged);
    if (!marker || marker->version != version || marker->platform != platform) std::abort();
    if (!fs::is_regular_file(fs::symlink_status(staged / "bin" / "kestrova"))) std::abort();
}

void checkOnly(const fs::path& folder, const std::vector<std::string>& names) {
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++count;
        bool known = false;
        for (const auto& n : names) known = known || e.path().filename() == n;
        if (!known) std::abort();
    }
    if (count > names.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova::shell::update;
    static const Scratch scratch;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    if (input.starts_with(entriesMagic)) {
        bytes = test::buildArchive(parseEntries(input.substr(entriesMagic.size())));
    } else {
        bytes.assign(input);
    }
    const auto archive = scratch.parent / "input.tar.zst";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    UnpackLimits limits;
    limits.maxBytes = 64 << 20;
    auto staged = unpackRelease(archive, scratch.parent, version, platform, limits);
    if (staged) {
        checkAccepted(*staged, scratch.parent);
        removeTree(*staged);
    }
    checkOnly(scratch.parent, {"input.tar.zst"});
    checkOnly(scratch.root, {"parent"});
    return 0;
}
