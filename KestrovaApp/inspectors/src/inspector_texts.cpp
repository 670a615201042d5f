/*
 * Gives QML the texts, limits and field names of the property sliders, looked up by label in
 * propertySliders, along with stepper and timecode texts. It converts between QString and the
 * standard strings of the functions underneath and keeps no state.
 */
#include "inspectors/inspector_texts.hpp"

#include "inspectors/value_texts.hpp"
#include "render/timecode.hpp"

namespace kestrova::inspectors {
namespace {

// The label is compared as UTF-8 and must match exactly. The first slider with that label wins,
// and null means there is none.
const PropertySlider* sliderNamed(const QString& label) {
    const std::string name = label.toStdString();
    for (const PropertySlider& slider : propertySliders) {
        if (slider.label == name) return &slider;
    }
    return nullptr;
}

}  // namespace

QString InspectorTexts::sliderText(const QString& label, double value) const {
    const PropertySlider* slider = sliderNamed(label);
    return slider ? QString::fromStdString(valueText(slider->text, value)) : QString();
}

// An unknown label gets the range 0 to 1 from this method and sliderUpper, so a slider bound to it
// still has a range that is not empty.
double InspectorTexts::sliderLower(const QString& label) const {
    const PropertySlider* slider = sliderNamed(label);
    return slider ? slider->lower : 0;
}

double InspectorTexts::sliderUpper(const QString& label) const {
    const PropertySlider* slider = sliderNamed(label);
    return slider ? slider->upper : 1;
}

QString InspectorTexts::sliderField(const QString& label) const {
    const PropertySlider* slider = sliderNamed(label);
    return slider ? QString::fromUtf8(slider->field.data(), static_cast<qsizetype>(slider->field.size())) : QString();
}

QString InspectorTexts::stepperText(double value) const {
    return QString::fromStdString(inspectors::stepperText(value));
}

QString InspectorTexts::timecode(double seconds) const { return QString::fromStdString(render::timecode(seconds)); }

}  // namespace kestrova::inspectors
