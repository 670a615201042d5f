#pragma once
// The C++ side of the editor view. For now the editor only shows which project is
// open; nothing can be edited, so nothing is saved.
#include "kestrova/ve_ffi/records.hpp"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

Q_DECLARE_METATYPE(kestrova::ve_ffi::FfiTimeline)

namespace kestrova::timeline {

class EditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A FfiTimeline read when the project was opened, or undefined.
    Q_PROPERTY(QVariant preloaded READ preloaded WRITE setPreloaded NOTIFY preloadedChanged)
    Q_PROPERTY(QString timelineText READ timelineText NOTIFY preloadedChanged)

public:
    explicit EditorController(QObject* parent = nullptr);
    ~EditorController() override;

    QVariant preloaded() const;
    void setPreloaded(const QVariant& preloaded);
    const std::optional<ve_ffi::FfiTimeline>& timeline() const { return timeline_; }

    // "N clips" of the preloaded timeline, or "Timeline not loaded".
    QString timelineText() const;

    // What leaving the editor does, once however it is left: the collaboration
    // session a joined project opened into ends.
    Q_INVOKABLE void leave();
    bool left() const { return left_; }

signals:
    void preloadedChanged();

private:
    std::optional<ve_ffi::FfiTimeline> timeline_;
    bool left_ = false;
};

}  // namespace kestrova::timeline
