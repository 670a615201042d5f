#pragma once
// The marker `share/kestrova/release.json` that only a release archive carries:
// {"app":"kestrova","version":"<v>","platform":"<key>"}. A build tree or a plain
// installation has none, so it is never replaced by an update.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::shell::update {

inline constexpr std::string_view markerPath = "share/kestrova/release.json";

struct ReleaseMarker {
    std::string app;
    std::string version;
    std::string platform;
};

std::string writeMarker(std::string_view version, std::string_view platform);
// None unless the text is the marker object with app "kestrova".
std::optional<ReleaseMarker> parseMarker(std::string_view text);

// The marker below the program folder open as `rootFd`: each step opened without
// following a link, the file regular and small. None otherwise.
std::optional<ReleaseMarker> readMarkerAt(int rootFd);
std::optional<ReleaseMarker> readMarker(const std::filesystem::path& root);

}  // namespace kestrova::shell::update
