/*
 * Keeps plain values that QML binds to and C++ can read and set directly. The join form, the error
 * and the name are writable from both sides, while the session and the peer list are set from C++
 * alone and reach QML as read-only values computed on each read. The setters written out here
 * return early on an equal value, which stops a two-way binding from looping, and they store
 * before they emit, so a handler reading the property back gets the new value.
 */
#pragma once
// The collaboration state of one editor: the session the engine reports, the join
// form, the name shown to peers and the peers' presence.
#include "kestrova/ve_ffi/records.hpp"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kestrova::versions {

class CollabUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(QString joinCode READ joinCode WRITE setJoinCode NOTIFY joinCodeChanged)
    Q_PROPERTY(bool collabConnecting READ collabConnecting WRITE setCollabConnecting NOTIFY collabConnectingChanged)
    Q_PROPERTY(QVariant collabError READ collabErrorValue WRITE setCollabErrorValue NOTIFY collabErrorChanged)
    // the name peers see; empty means "Guest"
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(bool collabActive READ collabActive NOTIFY collabStateChanged)
    Q_PROPERTY(QString collabStateText READ collabStateText NOTIFY collabStateChanged)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY collabPeersChanged)

public:
    explicit CollabUiState(QObject* parent = nullptr) : QObject(parent) {}

    const QString& joinCode() const { return joinCode_; }
    void setJoinCode(const QString& v) {
        if (joinCode_ == v) return;
        joinCode_ = v;
        emit joinCodeChanged();
    }
    bool collabConnecting() const { return collabConnecting_; }
    void setCollabConnecting(bool v) {
        if (collabConnecting_ == v) return;
        collabConnecting_ = v;
        emit collabConnectingChanged();
    }
    const std::optional<QString>& collabError() const { return collabError_; }
    // No error and an empty message are different values here: going from nullopt to "" passes the
    // comparison and emits.
    void setCollabError(std::optional<QString> v) {
        if (collabError_ == v) return;
        collabError_ = std::move(v);
        emit collabErrorChanged();
    }
    QVariant collabErrorValue() const { return collabError_ ? QVariant(*collabError_) : QVariant(); }
    // QML's undefined arrives as an invalid variant and its null as a null one; both clear the
    // error. Other values become text and go through setCollabError, so the equality check and the
    // signal stay in one place.
    void setCollabErrorValue(const QVariant& v) { setCollabError(v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt); }
    const QString& displayName() const { return displayName_; }
    void setDisplayName(const QString& v) {
        if (displayName_ == v) return;
        displayName_ = v;
        emit displayNameChanged();
    }

    // The session as the last poll read it; none before the first poll.
    const std::optional<ve_ffi::FfiCollabInfo>& collabState() const { return collabState_; }
    void setCollabState(std::optional<ve_ffi::FfiCollabInfo> state);
    // Needs a stored session and its active flag, so a session with active false gives false here
    // while collabStateText can still return text.
    bool collabActive() const { return collabState_.has_value() && collabState_->active; }
    QString collabStateText() const { return collabState_ ? QString::fromStdString(collabState_->state) : QString(); }
    const std::vector<ve_ffi::FfiPeer>& collabPeers() const { return collabPeers_; }
    void setCollabPeers(std::vector<ve_ffi::FfiPeer> peers);
    // The size is narrowed to int because the QML property is declared as one.
    int peerCount() const { return static_cast<int>(collabPeers_.size()); }

signals:
    void joinCodeChanged();
    void collabConnectingChanged();
    void collabErrorChanged();
    void displayNameChanged();
    void collabStateChanged();
    void collabPeersChanged();

private:
    QString joinCode_{};
    bool collabConnecting_ = false;
    std::optional<QString> collabError_;
    QString displayName_{};
    // collabActive and collabStateText are both derived from this field, which is why they share
    // collabStateChanged.
    std::optional<ve_ffi::FfiCollabInfo> collabState_;
    std::vector<ve_ffi::FfiPeer> collabPeers_;
};

}  // namespace kestrova::versions
