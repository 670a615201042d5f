#pragma once
// The bin's grid: the media items a search leaves, one row each. A change of the
// model's media updates only the rows that changed (a probe filling one item
// repaints one tile) or inserts the items appended; a new search text or a
// change in the order of the items resets it.
#include "editor_model/editor_model.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class MediaBinModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the media bin's controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,  // upper-case canonical UUID text
        NameRole,
        KindRole,    // "video", "audio", "image" or "text"
        SymbolRole,  // the kind's symbol name
        BadgeRole,   // "IMAGE", a duration label or empty for none
        PosterRole,  // the first thumbnail, a null image without one
        HasPosterRole,
    };

    explicit MediaBinModel(editor_model::EditorModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(items_.size()); }
    const QList<editor_model::MediaItem>& items() const { return items_; }

    const QString& search() const { return search_; }
    void setSearch(const QString& search);

signals:
    void countChanged();

private:
    void onMediaChanged();

    QPointer<editor_model::EditorModel> model_;
    QString search_;
    QString queryKey_;
    QList<editor_model::MediaItem> items_;
};

}  // namespace kestrova::timeline
