/*
 * Builds the two things a release is published with: a zstd-compressed tar of an install folder,
 * and the signed JSON entry that describes it. writeReleaseArchive puts everything under one top
 * folder "kestrova/" and adds a fresh release marker last. signedManifestEntry then works on the
 * finished archive, so it has to run after the archive is written and again whenever its bytes
 * change. Both return their failures as text.
 */
#include "shell/update/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "shell/update/release_marker.hpp"
#include "shell/update/release_signature.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/sha256.hpp"

namespace kestrova::shell::update {
namespace {

// archive_write_free also closes an archive that is still open, so early returns release the
// output file.
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive may have no text for an error, and building a string from a null pointer is
// undefined, hence the fixed wording.
std::string archiveError(archive* a) {
    const char* why = archive_error_string(a);
    return why != nullptr ? why : "the archive could not be written";
}

// Writes one header and, for files, the content after it. Only the type, the time in whole seconds
// and the execute bits are taken from `st`; owner and group are not set. `data` has to be empty
// for folders and links, for which no size is set.
ve_core::expected<void, std::string> addEntry(archive* a, const std::string& name, const struct stat& st,
                                              const std::string& data, const std::string& linkTarget) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_mtime(e.get(), st.st_mtime, 0);
    if (S_ISDIR(st.st_mode)) {
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_perm(e.get(), 0755);
    } else if (S_ISLNK(st.st_mode)) {
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_perm(e.get(), 0777);
        archive_entry_set_symlink(e.get(), linkTarget.c_str());
    } else {
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // One execute bit for anybody makes the file executable for all, so 0700 becomes 0755 and
        // 0640 becomes 0644. The packed modes thus do not depend on the umask of the build.
        archive_entry_set_perm(e.get(), (st.st_mode & 0111) != 0 ? 0755 : 0644);
        // The size goes into the header, so it must be known before the header is written;
        // libarchive takes no more data than it announces.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    }
    if (archive_write_header(a, e.get()) != ARCHIVE_OK) return ve_core::unexpected(archiveError(a));
    if (!data.empty() && archive_write_data(a, data.data(), data.size()) < 0) return ve_core::unexpected(archiveError(a));
    return {};
}

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ve_core::expected<void, std::string> writeReleaseArchive(const std::filesystem::path& installDir,
                                                         const std::filesystem::path& out, std::string_view version,
                                                         std::string_view platform) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(installDir / "bin" / "kestrova", ec)) {
        return ve_core::unexpected(fmt::format("{} holds no bin/kestrova", installDir.string()));
    }
    std::unique_ptr<archive, WriterFree> a(archive_write_new());
    archive_write_add_filter_zstd(a.get());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) return ve_core::unexpected(archiveError(a.get()));

    // Only the mode is filled in, so the entries made from this record carry the time 0 and not
    // the time of packing.
    struct stat dirStat {};
    dirStat.st_mode = S_IFDIR | 0755;
    if (auto r = addEntry(a.get(), "kestrova/", dirStat, {}, {}); !r) return r;
    const std::filesystem::path marker = std::filesystem::path(markerPath);
    std::vector<std::filesystem::path> paths;
    // increment(ec) reports an error in `ec` where ++ would throw. An error also ends the walk, so
    // `ec` is tested after the loop to keep a partial list from being packed. Links to folders are
    // listed but not entered.
    for (auto it = std::filesystem::recursive_directory_iterator(installDir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        paths.push_back(it->path());
    }
    if (ec) return ve_core::unexpected(ec.message());
    // Folder order differs between filesystems; sorting makes the entry order repeatable. Paths
    // compare piece by piece, so "bin" comes before "bin/kestrova" and a folder precedes its
    // content.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        const auto rel = p.lexically_relative(installDir);
        // A marker already in the install folder may name another version or platform, and packing
        // it too would give the archive two entries of the same name.
        if (rel == marker) continue;  // written fresh below
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return ve_core::unexpected(fmt::format("cannot read {}", p.string()));
        // The folder bin becomes "kestrova/bin/" and the file bin/kestrova becomes
        // "kestrova/bin/kestrova".
        std::string name = "kestrova/" + rel.generic_string() + (S_ISDIR(st.st_mode) ? "/" : "");
        std::string data;
        std::string target;
        if (S_ISREG(st.st_mode)) {
            data = readAll(p);
        } else if (S_ISLNK(st.st_mode)) {
            target = std::filesystem::read_symlink(p, ec).string();
        } else if (!S_ISDIR(st.st_mode)) {
            continue;  // only folders, files and links belong in a release
        }
        if (auto r = addEntry(a.get(), name, st, data, target); !r) return r;
    }
    struct stat fileStat {};
    fileStat.st_mode = S_IFREG | 0644;
    // Folders that the install tree already has were packed by the loop above, so only missing
    // ones are added here.
    for (std::string_view folder : {"share", "share/kestrova"}) {
        if (std::filesystem::is_directory(installDir / folder, ec)) continue;
        if (auto r = addEntry(a.get(), "kestrova/" + std::string(folder) + "/", dirStat, {}, {}); !r) return r;
    }
    if (auto r = addEntry(a.get(), "kestrova/" + std::string(markerPath), fileStat, writeMarker(version, platform), {}); !r) {
        return r;
    }
    // Closing writes the buffered rest and the end of the archive, so a full disk may show only
    // now. Left to the deleter, that error would be lost.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return ve_core::unexpected(archiveError(a.get()));
    return {};
}

ve_core::expected<std::string, std::string> signedManifestEntry(const std::filesystem::path& archivePath,
                                                                std::string_view privateKeyPem,
                                                                std::string_view version, std::string_view platform,
                                                                std::string_view url) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archivePath, ec)) {
        return ve_core::unexpected(fmt::format("{} is not a file", archivePath.string()));
    }
    // Size and digest come from the same bytes in memory, so they agree even if the file changes
    // meanwhile.
    const std::string bytes = readAll(archivePath);
    ReleaseArchive archive;
    archive.size = bytes.size();
    archive.sha256 = ve_core::sha256(bytes);
    // The signature covers version, platform, size and digest. The version is not written into the
    // entry, so whoever verifies it has to get exactly the same version text from elsewhere.
    auto signature = signStatement(privateKeyPem, releaseStatement(version, platform, archive.size, archive.sha256));
    if (!signature) return ve_core::unexpected(signature.error());
    ve_core::json::Writer w(ve_core::json::Layout::Pretty);
    w.begin_object();
    // The platform is the key of the outer object, and its value holds the url, the size as a
    // number, and digest and signature as hexadecimal text. A 32-byte digest gives 64 characters.
    w.key(platform);
    w.begin_object();
    w.key("url");
    w.string(url);
    w.key("size");
    w.u64(archive.size);
    w.key("sha256");
    w.string(encodeHex(std::string_view(reinterpret_cast<const char*>(archive.sha256.data()), archive.sha256.size())));
    w.key("signature");
    w.string(encodeHex(std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size())));
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

}  // namespace kestrova::shell::update
