#pragma once
// The captured screens as the sheet lists them. Pictures are served by the
// "websection" image provider under each screen's id.
#include "demos/web/web_section.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMutex>

#include <memory>

namespace kestrova::demos {

// The pictures of one model, shared with its image provider, which may be asked
// from the scene graph's loader thread.
class WebSectionImages {
public:
    QImage image(const QString& id) const;
    void set(const QList<WebSection>& sections);

private:
    mutable QMutex mutex_;
    QHash<QString, QImage> images_;
};

class WebSectionModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, CaptionRole, SelectedRole, ImageSourceRole };

    explicit WebSectionModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(sections_.size()); }
    // Screens that will become beats.
    int selectedCount() const;
    const QList<WebSection>& sections() const { return sections_; }
    void setSections(QList<WebSection> sections);
    // Flips the selection of the screen with `id`; false when there is none.
    bool toggle(const QUuid& id);

    std::shared_ptr<WebSectionImages> images() const { return images_; }
    // "image://websection/<id>".
    static QString imageSource(const QUuid& id);
    static QString idText(const QUuid& id);

signals:
    void countChanged();
    void selectionChanged();

private:
    QList<WebSection> sections_;
    std::shared_ptr<WebSectionImages> images_;
};

}  // namespace kestrova::demos
