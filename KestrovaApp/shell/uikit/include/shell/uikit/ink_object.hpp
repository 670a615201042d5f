/*
 * Gives QML read-only access to the fixed colour tokens, so a view can write `Ink.bgMain`. The
 * properties are CONSTANT and have no change signals: a binding reads its colour and is never told
 * to read again, which is right only while the tokens stay compile-time constants.
 */
#pragma once
#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrova::shell::uikit {

// The colour tokens as the QML singleton `Ink`, read from the C++ table.
class InkObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Ink)
    QML_SINGLETON
    Q_PROPERTY(QColor bgMain READ bgMain CONSTANT)
    Q_PROPERTY(QColor bgPanel READ bgPanel CONSTANT)
    Q_PROPERTY(QColor bgInput READ bgInput CONSTANT)
    Q_PROPERTY(QColor bgHover READ bgHover CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor divider READ divider CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor btnPrimary READ btnPrimary CONSTANT)
    Q_PROPERTY(QColor btnPrimaryHover READ btnPrimaryHover CONSTANT)
    Q_PROPERTY(QColor btnPrimaryText READ btnPrimaryText CONSTANT)
    Q_PROPERTY(QColor btnSecondary READ btnSecondary CONSTANT)
    Q_PROPERTY(QColor btnSecondaryHover READ btnSecondaryHover CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerHover READ dangerHover CONSTANT)
    Q_PROPERTY(QColor playhead READ playhead CONSTANT)

public:
    // The default argument matters: the QML engine creates the singleton itself and needs a
    // constructor it can call without arguments.
    explicit InkObject(QObject* parent = nullptr);

    // A new token needs a getter here, a property above that names it, and a row in the token
    // table.
    QColor bgMain() const;
    QColor bgPanel() const;
    QColor bgInput() const;
    QColor bgHover() const;
    QColor border() const;
    QColor divider() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textMuted() const;
    QColor btnPrimary() const;
    QColor btnPrimaryHover() const;
    QColor btnPrimaryText() const;
    QColor btnSecondary() const;
    QColor btnSecondaryHover() const;
    QColor danger() const;
    QColor dangerHover() const;
    // The one token that is not opaque: its opacity is 0.9, so what lies below shows through
    // slightly.
    QColor playhead() const;
};

}  // namespace kestrova::shell::uikit
