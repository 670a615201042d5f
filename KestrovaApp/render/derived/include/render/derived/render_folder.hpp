#pragma once
// The private folder one editor session renders into. Made owner-only under the
// temporary folder; removed with everything in it when the last handle goes, so an
// export still reading a file keeps the folder until it has finished.
#include "ve_core/expected.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::render {

enum class RenderFolderErrorKind {
    CannotCreate,
};

std::string_view display_text(RenderFolderErrorKind kind);

struct RenderFolderError {
    RenderFolderErrorKind kind = RenderFolderErrorKind::CannotCreate;
    std::string_view text() const { return display_text(kind); }
};

class RenderFolder {
public:
    // "kestrova-render-XXXXXX" (mode 0700) under `root`; an empty root means TMPDIR,
    // else /tmp.
    static ve_core::expected<std::shared_ptr<RenderFolder>, RenderFolderError> create(const std::string& root = {});

    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;
    ~RenderFolder();

    const std::filesystem::path& path() const { return path_; }

    // A new name for a reversed copy: "rev-" + an upper-case UUID + ".mov".
    std::string newReversedFile() const;

private:
    explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// A file in a render folder; holding it holds the folder.
struct RenderedFile {
    std::shared_ptr<const RenderFolder> folder;
    std::string path;
};

}  // namespace kestrova::render
