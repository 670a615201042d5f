/*
 * Builds a list entry from an engine file, with a new id per call and suggested files preselected,
 * and derives its short name.
 */
#include "demos/director/repo_file_item.hpp"

namespace kestrova::demos {

RepoFileItem RepoFileItem::fromFfi(const ve_ffi::FfiRepoFile& file) {
    return RepoFileItem{QUuid::createUuid(), QString::fromStdString(file.rel), file.bytes, file.suggested,
                        file.suggested};
}

QString RepoFileItem::name() const {
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? rel : rel.mid(slash + 1);
}

}  // namespace kestrova::demos
