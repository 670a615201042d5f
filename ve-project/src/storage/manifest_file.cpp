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

ProjectResult<ProjectManifest> read_manifest(const std::filesystem::path& path) {
    std::filesystem::path file;
    if (is_manifest_path(path)) {
        file = path;
    } else {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) return ve_core::unexpected(ProjectError::not_found(path));
        std::filesystem::directory_iterator it(path, ec);
        if (ec) return ve_core::unexpected(ProjectError::io(ec));
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // A folder named like a manifest is no manifest; it must not hide the real one.
            std::error_code kind;
            if (is_manifest_path(it->path()) && !it->is_directory(kind)) {
                file = it->path();
                break;
            }
        }
        if (ec) return ve_core::unexpected(ProjectError::io(ec));
        if (file.empty()) return ve_core::unexpected(ProjectError::not_found(path));
    }
    auto text = files::read_text(file);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    auto manifest = read_manifest_json(*text);
    if (!manifest.has_value()) return ve_core::unexpected(ProjectError::invalid_format(manifest.error().text()));
    return std::move(*manifest);
}

ProjectResult<void> write_manifest(const ProjectManifest& manifest, const std::filesystem::path& folder) {
    auto bytes = write_manifest_json(manifest);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    return files::replace(folder / manifest_file_name(manifest.name), *bytes);
}

}  // namespace ve_project
