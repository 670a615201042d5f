/*
 * Turns a flat source list of files into picker rows: a caption and its files for the suggested
 * group, then the same for the rest. reload() copies the source into files_, and refilter()
 * derives rows_ and rowOfFile_ from that copy and the query. Source signals keep the copy current,
 * either row by row or through a full reload. Rows hold indices into files_, so whatever replaces
 * files_ must run refilter() before the rows are read again.
 */
#include "demos/director/file_picker_model.hpp"

#include "demos/director/director_labels.hpp"

namespace kestrova::demos {

FilePickerModel::FilePickerModel(QObject* parent) : QAbstractListModel(parent) {}

int FilePickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FilePickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == isSectionRole) return row.file < 0;
    // Every role has a value of its type on every row, so a delegate can require them all.
    if (row.file < 0) {
        if (role == captionRole || role == Qt::DisplayRole) return row.suggestedSection ? suggestedCaption : otherCaption;
        if (role == selectedRole) return false;
        if (role == fileIdRole) return {};
        return QString();
    }
    const File& f = files_[static_cast<std::size_t>(row.file)];
    switch (role) {
        case captionRole: return QString();
        case fileIdRole: return f.id;
        case Qt::DisplayRole:
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path; "src/a.tsx" gives
        // mid(4), which is "a.tsx".
        case nameRole: return f.rel.mid(f.rel.lastIndexOf(QLatin1Char('/')) + 1);
        case folderRole: return folderText(f.rel);
        case sizeTextRole: return byteLabel(f.bytes);
        case selectedRole: return f.selected;
        default: return {};
    }
}

QHash<int, QByteArray> FilePickerModel::roleNames() const {
    return {{isSectionRole, "isSection"}, {captionRole, "caption"},   {fileIdRole, "fileId"},
            {nameRole, "name"},           {folderRole, "folder"},     {sizeTextRole, "sizeText"},
            {selectedRole, "selected"}};
}

void FilePickerModel::setSource(QAbstractItemModel* source) {
    if (source == source_) return;
    // The old connections have to go first, or the former source would keep triggering reloads
    // here.
    for (auto& c : watches_) disconnect(c);
    watches_.clear();
    source_ = source;
    if (source_) {
        watches_.push_back(connect(source_, &QAbstractItemModel::dataChanged, this,
                                   [this](const QModelIndex& a, const QModelIndex& b) { sourceDataChanged(a, b); }));
        auto reloadOn = [this](auto signal) { watches_.push_back(connect(source_, signal, this, [this] { reload(); })); };
        reloadOn(&QAbstractItemModel::modelReset);
        reloadOn(&QAbstractItemModel::layoutChanged);
        reloadOn(&QAbstractItemModel::rowsInserted);
        reloadOn(&QAbstractItemModel::rowsRemoved);
        reloadOn(&QAbstractItemModel::rowsMoved);
        // destroyed is emitted from the QObject destructor, when the model part of the source is
        // already gone. The pointer is cleared first so that reload() empties the list without
        // calling into it.
        watches_.push_back(connect(source_, &QObject::destroyed, this, [this] {
            source_ = nullptr;
            reload();
        }));
    }
    reload();
    emit sourceChanged();
}

void FilePickerModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    refilter();
    emit queryChanged();
}

QString FilePickerModel::countText() const {
    return QStringLiteral("%1 of %2 selected").arg(selectedCount_).arg(fileCount());
}

FilePickerModel::File FilePickerModel::readFile(int sourceRow) const {
    const QModelIndex at = source_->index(sourceRow, 0);
    File f;
    f.id = source_->data(at, roleId_);
    f.rel = source_->data(at, roleRel_).toString();
    // Folded once per read, so a new query costs only a substring search per file.
    f.foldedRel = f.rel.toCaseFolded();
    f.bytes = source_->data(at, roleBytes_).toULongLong();
    f.suggested = source_->data(at, roleSuggested_).toBool();
    f.selected = source_->data(at, roleSelected_).toBool();
    return f;
}

void FilePickerModel::reload() {
    files_.clear();
    if (source_) {
        const auto names = source_->roleNames();
        // Roles are looked up by name, so the source is free to number them its own way; a name it
        // lacks gives -1.
        roleId_ = names.key("fileId", -1);
        roleRel_ = names.key("rel", -1);
        roleBytes_ = names.key("bytes", -1);
        roleSuggested_ = names.key("suggested", -1);
        roleSelected_ = names.key("selected", -1);
        const int n = source_->rowCount();
        files_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) files_.push_back(readFile(i));
    }
    refilter();
}

void FilePickerModel::refilter() {
    const QString folded = foldedQuery(query_);
    std::vector<Row> rows;
    rows.reserve(files_.size() + 2);
    // -1 marks a file hidden by the query; sourceDataChanged() updates its copy but announces no
    // row for it.
    rowOfFile_.assign(files_.size(), -1);
    int selected = 0;
    // Counted before the query applies, so hiding a selected file does not lower the count.
    for (const auto& f : files_) selected += f.selected ? 1 : 0;
    for (bool suggested : {true, false}) {
        bool any = false;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const File& f = files_[i];
            if (f.suggested != suggested) continue;
            if (!folded.isEmpty() && !f.foldedRel.contains(folded)) continue;
            // The caption goes in with the group's first match, so a group without matches shows
            // none. One suggested file followed by one other gives caption, file, caption, file,
            // and rowOfFile_ becomes {1, 3}.
            if (!any) {
                rows.push_back(Row{-1, suggested});
                any = true;
            }
            rowOfFile_[i] = static_cast<int>(rows.size());
            rows.push_back(Row{static_cast<int>(i), suggested});
        }
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    setSelectedCount(selected);
    // Sent even when the selected count stayed the same, because the number of files may have
    // changed.
    emit countsChanged();
}

void FilePickerModel::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (!source_ || !topLeft.isValid() || !bottomRight.isValid()) return reload();
    int selected = selectedCount_;
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        if (i < 0 || static_cast<std::size_t>(i) >= files_.size()) return reload();
        File now = readFile(i);
        File& was = files_[static_cast<std::size_t>(i)];
        // Path and group decide whether and where a row appears, so a change in either needs the
        // rows rebuilt. Leaving midway loses nothing: selected is a local tally and refilter()
        // counts afresh.
        if (now.rel != was.rel || now.suggested != was.suggested) return reload();
        if (now.selected == was.selected && now.bytes == was.bytes && now.id == was.id) continue;
        selected += (now.selected ? 1 : 0) - (was.selected ? 1 : 0);
        was = std::move(now);
        if (const int row = rowOfFile_[static_cast<std::size_t>(i)]; row >= 0) {
            emit dataChanged(index(row), index(row), {selectedRole, fileIdRole, sizeTextRole});
        }
    }
    setSelectedCount(selected);
}

void FilePickerModel::setSelectedCount(int count) {
    if (count == selectedCount_) return;
    selectedCount_ = count;
    emit countsChanged();
}

}  // namespace kestrova::demos
