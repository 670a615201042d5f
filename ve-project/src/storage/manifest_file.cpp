#include "ve_project/storage/manifest_file.hpp"

#include <system_error>

#include "../files/project_files.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/clock_timestamp.hpp"

namespace ve_project {
namespace {

constexpr std::string_view manifest_extension = ".kestrova";

bool is_manifest_path(const std::filesystem::path& p) { return p.extension() == manifest_extension; }

}  // namespace

ProjectManifest ProjectManifest::create(std::string name) {
    return create(std::move(name),
                  ve_core::timestamp_now());
}

std::string manifest_file_name(std::string_view project_name) {
    std::string valid = ve_core::utf8::lossy(project_name);
    std::string kept;
    for (std::size_t pos = 0; pos < valid.size();) {
        std::size_t start = pos;
        char32_t c = ve_core::utf8::decode_at(valid, pos);
        if (c == U' ' || c == U'-' || c == U'_' || ve_core::unicode::is_letter_or_digit(c)) {
            kept.append(valid, start, pos - start);
        }
    }
    // A file name holds at most 255 bytes; the stem is cut at a character boundary.
    constexpr std::size_t max_stem_bytes = 255 - manifest_extension.size();
    std::string stem(ve_core::unicode::trim(ve_core::utf8_prefix(kept, max_stem_bytes)));
    // A bare ".kestrova" would be the repository folder's name and is never read back.
    if (stem.empty()) stem = "Untitled";
    return stem + std::string(manifest_extension);
}

namespace {

// The folder's first manifest file in listing order; NotFound without one.
ProjectResult<std::filesystem::path> find_manifest(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return ve_core::unexpected(ProjectError::not_found(folder));
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A folder named like a manifest is no manifest; it must not hide the real one.
        std::error_code kind;
        if (is_manifest_path(it->path()) && !it->is_directory(kind)) return it->path();
    }
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    return ve_core::unexpected(ProjectError::not_found(folder));
}

}  // namespace

ProjectResult<ProjectManifest> read_manifest(const std::filesystem::path& path) {
    const bool folder = !is_manifest_path(path);
    // A rename elsewhere replaces the manifest file by one of another name: a file
    // listed a moment ago may be gone when it is read, and the listing is taken again.
    constexpr int attempts = 8;
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path file = path;
        if (folder) {
            auto found = find_manifest(path);
            if (!found.has_value()) return ve_core::unexpected(found.error());
            file = std::move(*found);
        }
        auto text = files::read_text(file);
        if (!text.has_value()) {
            if (folder && attempt < attempts && text.error().os_error() == std::errc::no_such_file_or_directory) continue;
            return ve_core::unexpected(text.error());
        }
        auto manifest = read_manifest_json(*text);
        if (!manifest.has_value()) return ve_core::unexpected(ProjectError::invalid_format(manifest.error().text()));
        return std::move(*manifest);
    }
}

ProjectResult<void> write_manifest(const ProjectManifest& manifest, const std::filesystem::path& folder) {
    auto bytes = write_manifest_json(manifest);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    const auto file = folder / manifest_file_name(manifest.name);
    // Older versions wrote through the name with its extension replaced by "tmp".
    ve_core::remove_stale_leftover(std::filesystem::path(file).replace_extension("tmp"));
    return files::replace(file, *bytes);
}

namespace {

// Removes the manifest files directly in `folder` other than `kept`; what cannot be
// removed stays (the folder still opens through one of them). A folder named like
// a manifest is no manifest and stays.
void remove_other_manifests(const std::filesystem::path& folder, const std::string& kept) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& p = it->path();
        if (!is_manifest_path(p) || p.filename() == kept) continue;
        std::error_code kind;
        if (it->symlink_status(kind).type() == std::filesystem::file_type::directory) continue;
        std::error_code ignored;
        std::filesystem::remove(p, ignored);
    }
}

}  // namespace

ProjectResult<ProjectManifest> update_manifest(const std::filesystem::path& folder,
                                               const std::function<bool(ProjectManifest&)>& change) {
    // One lock for the folder, whatever the manifest's name is now.
    auto lock = files::lock_for_update(folder / "manifest");
    if (!lock.has_value()) return ve_core::unexpected(lock.error());
    auto manifest = read_manifest(folder);
    if (!manifest.has_value()) return ve_core::unexpected(manifest.error());
    if (change(*manifest)) {
        if (auto written = write_manifest(*manifest, folder); !written.has_value()) {
            return ve_core::unexpected(written.error());
        }
        // Written first, then the others go (the old name's, and any stray one a
        // later listing could pick instead): a failed write leaves the manifest
        // there was, a finished one is the only one.
        remove_other_manifests(folder, manifest_file_name(manifest->name));
    }
    return std::move(*manifest);
}

}  // namespace ve_project
