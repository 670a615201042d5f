#pragma once
// The project folder's manifest file and the per-project settings inside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/timestamp.hpp"
#include "ve_core/json/value.hpp"

namespace ve_project {

// A fresh value is all zero: that is what a new manifest holds and what a
// manifest without `settings` reads. A present `settings` value missing its
// `audio_sample_rate` reads 48000 instead.
struct ProjectSettings {
    std::uint32_t audio_sample_rate = 0;
    std::optional<bool> auto_save;
    bool generate_proxies = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> proxy_resolution;
    friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

struct ProjectManifest {
    std::string kestrova_version;
    std::string name;
    std::string description;
    ve_core::json::Timestamp created;
    ve_core::json::Timestamp modified;
    std::pair<std::uint32_t, std::uint32_t> resolution{0, 0};
    double frame_rate = 0;
    std::string current_branch = "main";
    std::vector<std::string> media_paths;
    ProjectSettings settings;
    std::vector<std::string> tags;
    ve_core::json::Value custom;  // free data, objects with sorted keys
    friend bool operator==(const ProjectManifest&, const ProjectManifest&) = default;

    // A new project's manifest, created and modified at `now` (UTC).
    static ProjectManifest create(std::string name, ve_core::json::Timestamp now);
    // The same at the current time of the engine's wall clock.
    static ProjectManifest create(std::string name);
};

// The whole text of a manifest file.
ve_core::json::Result<ProjectManifest> read_manifest_json(std::string_view text);
// The pretty form. Fails (no text) when `frame_rate` is not finite, which
// could not be read back.
ve_core::json::Result<std::string> write_manifest_json(const ProjectManifest& manifest);

}  // namespace ve_project
