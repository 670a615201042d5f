#pragma once
#include "shell/uikit/rgba.hpp"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kestrova::shell::uikit {

// The kit's C++ helpers as the QML singleton `UiKit`, for the views that need them.
class KitObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(UiKit)
    QML_SINGLETON
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
    Q_PROPERTY(QString assetsDir READ assetsDir CONSTANT)
    Q_PROPERTY(QFont fixedFont READ fixedFont CONSTANT)

public:
    explicit KitObject(QObject* parent = nullptr);

    QStringList fontFamilies() const;
    QString assetsDir() const;
    QFont fixedFont() const;

    // The colour of `text`, or undefined when it is not colour text.
    Q_INVOKABLE QVariant parseColorText(const QString& text) const;
    // The colour of `text`, or opaque black when it is not colour text.
    Q_INVOKABLE QColor colorOrBlack(const QString& text) const;
    Q_INVOKABLE QString hexString(const QColor& colour, bool opacity) const;

    Q_INVOKABLE QColor hsbColor(double h, double s, double b, double a) const;
    // The colour text of hue, saturation, brightness and opacity, without going
    // through QColor's 16-bit components.
    Q_INVOKABLE QString hsbHexString(double h, double s, double b, double a, bool opacity) const;
    // [h, s, b, a] of `text`, or undefined when it is not colour text.
    Q_INVOKABLE QVariant hsbOfText(const QString& text) const;

    Q_INVOKABLE double sliderFraction(double value, double lower, double upper) const;
    Q_INVOKABLE double sliderValueAt(double x, double width, double lower, double upper) const;
    Q_INVOKABLE double sliderKnobLeading(double width, double fraction) const;
    Q_INVOKABLE double trackKnobCentre(double width, double knob) const;
    Q_INVOKABLE double dragFraction(double x, double width) const;

    Q_INVOKABLE QString percentText(const QString& prefix, double fraction) const;

    Q_INVOKABLE QColor btnFill(int kind, bool hover) const;
    Q_INVOKABLE QColor btnLabel(int kind) const;

    Q_INVOKABLE QStringList filterFontFamilies(const QStringList& families, const QString& query) const;
    Q_INVOKABLE QStringList sortFontFamilies(const QStringList& families) const;
};

QColor toQColor(const Rgba& colour);

// Lets `engine` find the kit's QML module inside the program's resources.
void addImportPath(QQmlEngine& engine);

}  // namespace kestrova::shell::uikit
