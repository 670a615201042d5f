/*
 * Puts the kit's free functions behind one QObject, converting between Qt types and the kit's own
 * on the way in and out. The rules themselves stay in the free functions; what is decided here is
 * how failure looks to the caller: an empty QVariant, or black where a colour is required.
 */
#include "shell/uikit/kit_object.hpp"

#include "shell/uikit/assets_dir.hpp"
#include "shell/uikit/btn_kind.hpp"
#include "shell/uikit/color_text.hpp"
#include "shell/uikit/font_families.hpp"
#include "shell/uikit/hsb.hpp"
#include "shell/uikit/percent_text.hpp"
#include "shell/uikit/slider_geometry.hpp"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QVariantList>

namespace kestrova::shell::uikit {
namespace {

// A QColor may hold another model such as HSV, so it is converted once before its RGB parts are
// read.
Rgba fromQColor(const QColor& colour) {
    QColor rgb = colour.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// Takes a plain int, so a number that names no kind must land somewhere: it becomes Secondary.
BtnKind::Kind kindOf(int kind) {
    switch (kind) {
        case BtnKind::Primary: return BtnKind::Primary;
        case BtnKind::Danger: return BtnKind::Danger;
        default: return BtnKind::Secondary;
    }
}

}  // namespace

// Components are passed on unclamped, as Rgba allows values outside 0…1.
QColor toQColor(const Rgba& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.opacity));
}

void addImportPath(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

KitObject::KitObject(QObject* parent) : QObject(parent) {}

// The uikit:: prefix matters here and in the methods below: without it the name would find the
// member itself instead of the free function.
QStringList KitObject::fontFamilies() const { return uikit::fontFamilies(); }

QString KitObject::assetsDir() const { return uikit::assetsDir(); }

QFont KitObject::fixedFont() const { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

QVariant KitObject::parseColorText(const QString& text) const {
    auto colour = uikit::parseColorText(text.toStdString());
    // An empty variant lets the caller tell invalid text from a real black, which colorOrBlack
    // cannot do.
    if (!colour) return {};
    return QVariant::fromValue(toQColor(*colour));
}

QColor KitObject::colorOrBlack(const QString& text) const {
    auto colour = uikit::parseColorText(text.toStdString());
    return colour ? toQColor(*colour) : QColor(Qt::black);
}

QString KitObject::hexString(const QColor& colour, bool opacity) const {
    // An invalid colour is written as opaque black, the same result hexString gives for components
    // that are not finite.
    if (!colour.isValid()) return QString::fromStdString(uikit::hexString(Rgba{0, 0, 0, 1}, opacity));
    return QString::fromStdString(uikit::hexString(fromQColor(colour), opacity));
}

QColor KitObject::hsbColor(double h, double s, double b, double a) const {
    return toQColor(hsbToRgb({h, s, b, a}));
}

QString KitObject::hsbHexString(double h, double s, double b, double a, bool opacity) const {
    // Goes straight from HSB to text without a QColor between, so no precision is lost before the
    // rounding to bytes.
    return QString::fromStdString(uikit::hexString(hsbToRgb({h, s, b, a}), opacity));
}

QVariant KitObject::hsbOfText(const QString& text) const {
    auto colour = uikit::parseColorText(text.toStdString());
    if (!colour) return {};
    Hsb hsb = rgbToHsb(*colour);
    // The order is hue, saturation, brightness, opacity, the same as the arguments of hsbColor, so
    // the list can be passed back piece by piece.
    return QVariantList{hsb.hue, hsb.saturation, hsb.brightness, hsb.opacity};
}

double KitObject::sliderFraction(double value, double lower, double upper) const {
    return uikit::sliderFraction(value, lower, upper);
}

double KitObject::sliderValueAt(double x, double width, double lower, double upper) const {
    return uikit::sliderValueAt(x, width, lower, upper);
}

double KitObject::sliderKnobLeading(double width, double fraction) const {
    return uikit::sliderKnobLeading(width, fraction);
}

double KitObject::trackKnobCentre(double width, double knob) const { return uikit::trackKnobCentre(width, knob); }

double KitObject::dragFraction(double x, double width) const { return uikit::dragFraction(x, width); }

QString KitObject::percentText(const QString& prefix, double fraction) const {
    return uikit::percentText(prefix, fraction);
}

// The int goes through kindOf before it is used as a kind.
QColor KitObject::btnFill(int kind, bool hover) const { return toQColor(uikit::btnFill(kindOf(kind), hover)); }

QColor KitObject::btnLabel(int kind) const { return toQColor(uikit::btnLabel(kindOf(kind))); }

QStringList KitObject::filterFontFamilies(const QStringList& families, const QString& query) const {
    return uikit::filterFontFamilies(families, query);
}

QStringList KitObject::sortFontFamilies(const QStringList& families) const {
    return uikit::sortFontFamilies(families);
}

}  // namespace kestrova::shell::uikit
