/*
 * Serves the media of an editor model to a view as list rows, narrowed by a search text. items_
 * holds the filtered list the view currently knows, and data() answers from it rather than from
 * the live model. A new search and a mediaChanged signal both filter the model's media again. The
 * search resets the whole view, while a media change first tries to update rows in place and
 * append new ones.
 */
#include "timeline/media_bin_model.hpp"

#include "timeline/media_badge.hpp"
#include "timeline/media_filter.hpp"

#include <QImage>

namespace kestrova::timeline {

MediaBinModel::MediaBinModel(editor_model::EditorModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(&model), items_(model.media()) {
    connect(&model, &editor_model::EditorModel::mediaChanged, this, &MediaBinModel::onMediaChanged);
}

int MediaBinModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MediaBinModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const auto& item = items_[index.row()];
    switch (role) {
    case ItemIdRole: return item.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case NameRole: return item.name;
    case KindRole: return editor_model::rawValue(item.kind);
    case SymbolRole: return kindSymbol(item.kind);
    case BadgeRole: return badgeFor(item).value_or(QString());
    case PosterRole: {
        const auto& first = item.thumbs.first();
        // A missing thumbnail yields a null QImage, so the role's value has the same type with or
        // without a poster.
        return QVariant::fromValue(first ? *first : QImage());
    }
    case HasPosterRole: return item.thumbs.first() != nullptr;
    default: return {};
    }
}

QHash<int, QByteArray> MediaBinModel::roleNames() const {
    return {{ItemIdRole, "itemId"}, {NameRole, "name"},     {KindRole, "kind"},          {SymbolRole, "symbol"},
            {BadgeRole, "badge"},   {PosterRole, "poster"}, {HasPosterRole, "hasPoster"}};
}

void MediaBinModel::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    // The raw text is stored first, but only a different key rebuilds the rows: going from "Cat"
    // to "cat " leaves the key "cat" and the view untouched.
    const QString key = mediaQueryKey(search);
    if (key == queryKey_) return;  // spaces around the same words show the same grid
    queryKey_ = key;
    beginResetModel();
    items_ = model_ ? filteredMedia(model_->media(), search_) : QList<editor_model::MediaItem>{};
    endResetModel();
    emit countChanged();
}

void MediaBinModel::onMediaChanged() {
    if (!model_) return;
    QList<editor_model::MediaItem> next = filteredMedia(model_->media(), search_);
    const qsizetype before = items_.size();
    // Only the ids of the rows already shown decide; their order must be unchanged.
    bool samePrefix = next.size() >= before;
    // With A, B shown, a new list A, B, C passes and keeps both rows; B, A or a shorter list fails
    // and resets the view.
    for (qsizetype i = 0; samePrefix && i < before; ++i) samePrefix = next[i].id == items_[i].id;
    if (!samePrefix) {
        beginResetModel();
        items_ = std::move(next);
        endResetModel();
        emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < before; ++i) {
        // Name and kind are compared on their own, so a change in either is announced whatever
        // operator== covers.
        const bool changed = !(next[i] == items_[i]) || next[i].name != items_[i].name ||
                             next[i].kind != items_[i].kind;
        items_[i] = next[i];
        if (changed) emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    if (next.size() > before) {
        // The last row is inclusive: growing from 2 to 5 items announces rows 2 to 4.
        beginInsertRows({}, static_cast<int>(before), static_cast<int>(next.size() - 1));
        for (qsizetype i = before; i < next.size(); ++i) items_.append(next[i]);
        endInsertRows();
        emit countChanged();
    }
}

}  // namespace kestrova::timeline
