/*
 * Makes a uniquely named directory for rendered media, hands out file names inside it, and deletes
 * the whole tree when the last shared owner lets go.
 */
#include "render/derived/render_folder.hpp"

#include <QUuid>

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

namespace kestrova::render {

std::string_view display_text(RenderFolderErrorKind kind) {
    switch (kind) {
    case RenderFolderErrorKind::CannotCreate: return "the folder for rendered media could not be made";
    }
    return "the folder for rendered media could not be made";
}

ve_core::expected<std::shared_ptr<RenderFolder>, RenderFolderError> RenderFolder::create(const std::string& root) {
    std::string base = root;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // Only an absolute TMPDIR counts: unset, empty or relative, such as "tmp", it gives way to
        // /tmp.
        base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    std::string pattern = (std::filesystem::path(base) / "kestrova-render-XXXXXX").string();
    // mkdtemp makes the folder owner-only (0700) whatever the umask.
    if (::mkdtemp(pattern.data()) == nullptr) return ve_core::unexpected(RenderFolderError{});
    ::chmod(pattern.c_str(), 0700);
    return std::shared_ptr<RenderFolder>(new RenderFolder(pattern));
}

RenderFolder::~RenderFolder() {
    // With an error code, a removal that fails does not throw out of the destructor; what could
    // not be deleted stays on disk.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string RenderFolder::newReversedFile() const {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return (path_ / ("rev-" + uuid.toStdString() + ".mov")).string();
}

}  // namespace kestrova::render
