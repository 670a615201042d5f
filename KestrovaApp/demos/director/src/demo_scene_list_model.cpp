/*
 * Holds the storyboard scenes as an editable list for the sheet. Edits arrive through setData,
 * which changes a copy and passes it to replace; reset, append and removeId change the rows. Each
 * real change sends the Qt model signals first and then changed, which the director uses to update
 * what depends on the scenes.
 */
#include "demos/director/demo_scene_list_model.hpp"

#include <cmath>

namespace kestrova::demos {

int DemoSceneListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant DemoSceneListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const DemoSceneDraft& s = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case sceneIdRole:
        return QVariant::fromValue(s.id);
    case kindRole:
        return s.kind;
    case Qt::DisplayRole:
    case featureRole:
        return s.feature;
    case textRole:
        return s.text;
    case subtextRole:
        return s.subtext;
    case voiceoverRole:
        return s.voiceover;
    case interactionsRole:
        return s.interactions;
    case durationRole:
        return s.duration;
    default:
        return {};
    }
}

bool DemoSceneListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return false;
    // Works on a copy, so a refused value leaves the stored scene untouched and replace can tell
    // whether something really changed.
    DemoSceneDraft scene = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case kindRole:
        scene.kind = value.toString();
        break;
    case Qt::EditRole:
    case featureRole:
        scene.feature = value.toString();
        break;
    case textRole:
        scene.text = value.toString();
        break;
    case subtextRole:
        scene.subtext = value.toString();
        break;
    case voiceoverRole:
        scene.voiceover = value.toString();
        break;
    case interactionsRole:
        scene.interactions = value.toString();
        break;
    case durationRole: {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        // Infinity and NaN convert without an error, so they are tested separately. One of them
        // would spoil the total length, and NaN never equals itself, so it would look like a
        // change each time.
        if (!ok || !std::isfinite(seconds)) return false;
        scene.duration = seconds;
        break;
    }
    default:
        // The scene id has no case above and can't be edited: mocks and removal go by it.
        return false;
    }
    return replace(index.row(), scene);
}

Qt::ItemFlags DemoSceneListModel::flags(const QModelIndex& index) const {
    // NoItemFlags adds nothing, so an invalid index keeps just the base class's flags.
    return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

QHash<int, QByteArray> DemoSceneListModel::roleNames() const {
    return {{sceneIdRole, "sceneId"},   {kindRole, "kind"},           {featureRole, "feature"},
            {textRole, "text"},         {subtextRole, "subtext"},     {voiceoverRole, "voiceover"},
            {interactionsRole, "interactions"}, {durationRole, "duration"}};
}

void DemoSceneListModel::reset(std::vector<DemoSceneDraft> items) {
    // An equal list causes no reset, which would make views rebuild their rows and lose their
    // place.
    if (items == items_) return;
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    emit changed();
}

void DemoSceneListModel::append(DemoSceneDraft scene) {
    const int row = rowCount();
    // Qt requires the begin call before the vector changes and the end call after it. The new
    // row's number is the old count.
    beginInsertRows({}, row, row);
    items_.push_back(std::move(scene));
    endInsertRows();
    emit changed();
}

void DemoSceneListModel::removeId(std::uint32_t id) {
    bool removed = false;
    // Runs from the end, so erasing a row doesn't shift those still to be visited. All rows with
    // this id go, and changed is sent once at the end.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (items_[static_cast<std::size_t>(row)].id != id) continue;
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
        removed = true;
    }
    if (removed) emit changed();
}

bool DemoSceneListModel::replace(int row, const DemoSceneDraft& scene) {
    if (row < 0 || row >= rowCount()) return false;
    auto& slot = items_[static_cast<std::size_t>(row)];
    // Writing the same scene again succeeds without a signal, which stops a two-way binding from
    // going round in circles.
    if (slot == scene) return true;
    slot = scene;
    // No roles are named, so views refresh all of them for this row.
    emit dataChanged(index(row), index(row));
    emit changed();
    return true;
}

}  // namespace kestrova::demos
