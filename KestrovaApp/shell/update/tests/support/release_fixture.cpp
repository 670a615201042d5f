/*
 * Makes the releases that the update tests work with. Entry lists become tar.zst bytes through
 * libarchive, the bytes are measured, hashed and signed into an AppUpdate, and that can be written
 * out as a manifest. The two key pairs are made once per process and shared by the tests. Helpers
 * also lay out an installed program folder and reduce a tree to a hash, so that two states of it
 * can be compared.
 */
#include "release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "shell/update/release_marker.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/sha256.hpp"

namespace kestrova::shell::update::test {
namespace {

// The public key is derived from the private one, so the two halves belong together. Each call
// makes a different pair.
KeyPair makeKey() {
    KeyPair k;
    k.privatePem = generatePrivateKeyPem().value();
    k.publicKey = publicKeyOf(k.privatePem).value();
    return k;
}

// Takes any container with data() and size(). The size is used as a byte count, so the elements
// must be one byte wide.
std::string hex(const auto& bytes) {
    return encodeHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// The key is made on the first call and kept until the program ends, so the reference stays valid
// and signatures made in one place verify in another.
const KeyPair& testKey() {
    static const KeyPair key = makeKey();
    return key;
}

// Has a static of its own, and so a pair made separately from that of testKey.
const KeyPair& otherKey() {
    static const KeyPair key = makeKey();
    return key;
}

// The order matters to callers: each folder comes before its contents, the program is at index 2
// and the marker is last. The unpack tests change the program by that index and drop the marker
// with pop_back.
std::vector<ArchiveEntry> releaseEntries(const std::string& version, const std::string& platform,
                                         std::size_t programBytes) {
    // Bytes that do not compress, so the archive is as large as asked.
    std::string program(programBytes, '\0');
    // An xorshift generator, which must not start at zero because it would then stay there. The
    // seed depends only on the length of the version, so the bytes repeat from run to run, and
    // "0.3.0" and "0.2.9" get the same program.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ version.size();
    for (std::size_t i = 0; i < programBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        program[i] = static_cast<char>(x);
    }
    return {
        {"kestrova/", EntryType::Folder, {}, 0755, {}},
        {"kestrova/bin/", EntryType::Folder, {}, 0755, {}},
        {"kestrova/bin/kestrova", EntryType::File, program, 0755, {}},
        {"kestrova/lib/", EntryType::Folder, {}, 0755, {}},
        {"kestrova/lib/libkestrova.so", EntryType::File, "library " + version, 0644, {}},
        {"kestrova/lib/libkestrova.so.1", EntryType::Link, {}, 0777, "libkestrova.so"},
        {"kestrova/share/", EntryType::Folder, {}, 0755, {}},
        {"kestrova/share/kestrova/", EntryType::Folder, {}, 0755, {}},
        {"kestrova/share/kestrova/release.json", EntryType::File, writeMarker(version, platform), 0644, {}},
    };
}

// Writes the entries exactly as given, including names, links and types that an unpacker should
// refuse. The process id in the file name keeps test programs that run at the same time apart.
// Within one process the name is the same for each call, so calls must not overlap.
std::string buildArchive(const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    // Filter and format have to be chosen before the archive is opened for writing.
    archive_write_add_filter_zstd(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // Written to a file and read back: the memory writer needs its size up front.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kestrova-test-archive-" + std::to_string(::getpid()) + ".tar.zst"))
                                 .string();
    archive_write_open_filename(a.get(), path.c_str());
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.perm);
        // A fixed time keeps the clock out of the archive.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.type) {
        case EntryType::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case EntryType::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The tar header carries the size, so it must be set before the header is written;
            // libarchive takes no more data than was announced.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case EntryType::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.target.c_str());
            break;
        case EntryType::HardLink:
            // A hard link is a regular entry with a link target and no data of its own, hence the
            // size 0.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.target.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        case EntryType::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            // The device number is only stored in the header. No device node is made here, so no
            // special rights are needed.
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        case EntryType::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        archive_write_header(a.get(), entry.get());
        if (e.type == EntryType::File && !e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
    }
    // Closing writes the end of the archive and the last compressed bytes, so it must come before
    // the file is read back.
    archive_write_close(a.get());
    a.reset();
    std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// The signature covers version, platform, size and digest but not the address. A test can
// therefore change the url of a signed entry and the signature still fits, while another version
// or platform breaks it.
AppUpdate signedUpdate(const std::string& archive, const std::string& version, const std::string& platform,
                       const std::string& url, const KeyPair& key) {
    AppUpdate u;
    u.version = version;
    u.url = url;
    u.archive.size = archive.size();
    u.archive.sha256 = ve_core::sha256(archive);
    u.archive.signature = signStatement(key.privatePem, releaseStatement(version, platform, u.archive.size, u.archive.sha256)).value();
    return u;
}

// Digest and signature go in as hex text under the platform's key, as in
// {"version":"0.3.0","linux-x86_64":{"url":...}}. Notes and the mandatory flag are not written.
std::string manifestFor(const AppUpdate& u, const std::string& platform) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("version");
    w.string(u.version);
    w.key(platform);
    w.begin_object();
    w.key("url");
    w.string(u.url);
    w.key("size");
    w.u64(u.archive.size);
    w.key("sha256");
    w.string(hex(u.archive.sha256));
    w.key("signature");
    w.string(hex(u.archive.signature));
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

std::filesystem::path makeInstallTree(const std::filesystem::path& tmp, const std::string& platform,
                                      const std::string& version) {
    // The space and the apostrophe are deliberate parts of the path: code that hands it to a shell
    // without proper quoting will fail on it.
    const auto root = tmp / "it's here" / "kestrova";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib");
    std::filesystem::create_directories(root / "share" / "kestrova");
    std::ofstream(root / "bin" / "kestrova") << "old program " << version;
    // A file made by a stream is not executable, so the mode is set once the file exists.
    std::filesystem::permissions(root / "bin" / "kestrova", std::filesystem::perms(0755));
    std::ofstream(root / "lib" / "libkestrova.so") << "old library";
    std::ofstream(root / "share" / "kestrova" / "release.json") << writeMarker(version, platform);
    return root;
}

// Makes one line per entry from its relative path, mode and contents or link target. A library of
// mode 0644 gives "lib/libkestrova.so 33188 " and its digest, 33188 being octal 0100644. Paths are
// relative, so a tree that was moved keeps its hash. An error ends the walk, and a missing root
// hashes like an empty one.
std::string treeHash(const std::filesystem::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    // The iterator does not descend into linked folders by default, so a link counts by its target
    // text alone.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string line = it->path().lexically_relative(root).string() + " " + std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) line += " -> " + std::filesystem::read_symlink(it->path()).string();
        if (S_ISREG(st.st_mode)) line += " " + ve_core::sha256_hex(readFile(it->path()));
        lines.push_back(line);
    }
    // Directory order is unspecified, so without sorting two equal trees could hash differently.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return ve_core::sha256_hex(all);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted, so that a result can be compared with a fixed list.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrova::shell::update::test
