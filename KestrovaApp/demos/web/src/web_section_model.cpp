/*
 * Lists the captured sections for a view and shares their pictures with the image provider. The
 * model holds the rows, while a separate store keyed by id text holds the pictures behind a mutex,
 * so another thread can ask for one during an update. setSections() replaces both within one model
 * reset, so the addresses a view reads afterwards match the stored pictures.
 */
#include "demos/web/web_section_model.hpp"

#include "demos/web/web_section_image_provider.hpp"

#include <QMutexLocker>

#include <algorithm>

namespace kestrova::demos {

QImage WebSectionImages::image(const QString& id) const {
    QMutexLocker lock(&mutex_);
    // An unknown id gives a null image. QImage shares its pixels on copy, so the lock is held only
    // briefly.
    return images_.value(id);
}

void WebSectionImages::set(const QList<WebSection>& sections) {
    // Built before the lock is taken, so readers wait only for the swap. Being declared before the
    // lock, it also outlives it, and the old pictures are released after unlocking.
    QHash<QString, QImage> images;
    for (const WebSection& s : sections) images.insert(WebSectionModel::idText(s.id), s.image);
    QMutexLocker lock(&mutex_);
    images_.swap(images);
}

WebSectionModel::WebSectionModel(QObject* parent)
    : QAbstractListModel(parent), images_(std::make_shared<WebSectionImages>()) {}

int WebSectionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant WebSectionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const WebSection& s = sections_[index.row()];
    switch (role) {
    case IdRole:
        return idText(s.id);
    case CaptionRole:
        return s.caption;
    case SelectedRole:
        return s.selected;
    case ImageSourceRole:
        return imageSource(s.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> WebSectionModel::roleNames() const {
    return {{IdRole, "id"}, {CaptionRole, "caption"}, {SelectedRole, "selected"}, {ImageSourceRole, "imageSource"}};
}

void WebSectionModel::setSections(QList<WebSection> sections) {
    const int before = count();
    beginResetModel();
    sections_ = std::move(sections);
    images_->set(sections_);
    endResetModel();
    // The count signal needs a real change, but the selection may differ even between lists of
    // equal length, so its signal is sent each time.
    if (before != count()) emit countChanged();
    emit selectionChanged();
}

int WebSectionModel::selectedCount() const {
    return static_cast<int>(std::count_if(sections_.begin(), sections_.end(), [](const WebSection& s) { return s.selected; }));
}

bool WebSectionModel::toggle(const QUuid& id) {
    for (int row = 0; row < count(); ++row) {
        if (sections_[row].id != id) continue;
        sections_[row].selected = !sections_[row].selected;
        const QModelIndex at = index(row);
        // Naming only SelectedRole tells the view that the picture and caption of this row are
        // unchanged.
        emit dataChanged(at, at, {SelectedRole});
        emit selectionChanged();
        return true;
    }
    return false;
}

QString WebSectionModel::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// The part after the provider name must equal the key used in WebSectionImages::set(), so both are
// made by idText().
QString WebSectionModel::imageSource(const QUuid& id) {
    return QStringLiteral("image://") + webSectionProviderName + QLatin1Char('/') + idText(id);
}

}  // namespace kestrova::demos
