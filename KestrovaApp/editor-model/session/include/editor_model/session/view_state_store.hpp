#pragma once

#include "editor_model/session/project_view_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::editor_model {

// One small JSON file per project under the caches folder, named by the SHA-256 of
// the project path's bytes (two texts naming one folder have two files). Failures
// read as "no view state" or are dropped: a lost layout is not worth a message.
class ViewStateStore {
public:
    // A file larger than this is not a view state.
    static constexpr std::uintmax_t maxFileSize = 64 * 1024;

    // <cache root>/viewstate, created when missing; none without a home folder.
    static std::optional<std::filesystem::path> dir();
    // "<64 lower-case hex digits>.json", the file's name inside dir().
    static std::string fileName(std::string_view projectPath);
    static std::optional<std::filesystem::path> file(std::string_view projectPath);

    // All five keys with JSON numbers (other keys ignored, any order); none otherwise.
    static std::optional<ProjectViewState> read(std::string_view projectPath);
    // The same rule on a file's bytes (at most maxFileSize of them).
    static std::optional<ProjectViewState> parse(std::string_view bytes);
    // One compact JSON object with exactly the five keys; parse() reads it back equal.
    static std::string encode(const ProjectViewState& state);
    // One compact JSON object with exactly the five keys, through a temporary file
    // renamed into place. Writes nothing for a non-finite value; false on any failure.
    static bool write(std::string_view projectPath, const ProjectViewState& state);
};

}  // namespace kestrova::editor_model
