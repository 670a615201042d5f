/*
 * Keeps two values of the media panel that views can bind to: the flag for a drop hovering over it
 * and the search text. A write that changes nothing emits nothing, so a text field bound both ways
 * to the search text does not loop. Neither value is stored beyond the life of this object.
 */
#pragma once
// The media panel's drop highlight and search text.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::timeline {

class MediaUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(bool mediaDropTargeted READ mediaDropTargeted WRITE setMediaDropTargeted NOTIFY mediaDropTargetedChanged)
    Q_PROPERTY(QString mediaSearch READ mediaSearch WRITE setMediaSearch NOTIFY mediaSearchChanged)

public:
    explicit MediaUiState(QObject* parent = nullptr) : QObject(parent) {}

    bool mediaDropTargeted() const { return mediaDropTargeted_; }
    void setMediaDropTargeted(bool v) {
        if (mediaDropTargeted_ == v) return;
        mediaDropTargeted_ = v;
        emit mediaDropTargetedChanged();
    }
    const QString& mediaSearch() const { return mediaSearch_; }
    void setMediaSearch(const QString& v) {
        // Compares the full text with case, so a change from "a" to "A" is announced.
        if (mediaSearch_ == v) return;
        mediaSearch_ = v;
        emit mediaSearchChanged();
    }

signals:
    void mediaDropTargetedChanged();
    void mediaSearchChanged();

private:
    bool mediaDropTargeted_ = false;
    QString mediaSearch_{};
};

}  // namespace kestrova::timeline
