#include "inspectors/inspector_texts.hpp"

#include "inspectors/value_texts.hpp"
#include "render/timecode.hpp"

namespace kestrova::inspectors {
namespace {

const SliderSpec* sliderNamed(const QString& label) {
    const std::string name = label.toStdString();
    for (const SliderSpec& spec : sliderSpecs) {
        if (spec.label == name) return &spec;
    }
    return nullptr;
}

}  // namespace

QString InspectorTexts::sliderText(const QString& label, double value) const {
    const SliderSpec* spec = sliderNamed(label);
    return spec ? QString::fromStdString(valueText(spec->text, value)) : QString();
}

double InspectorTexts::sliderLower(const QString& label) const {
    const SliderSpec* spec = sliderNamed(label);
    return spec ? spec->lower : 0;
}

double InspectorTexts::sliderUpper(const QString& label) const {
    const SliderSpec* spec = sliderNamed(label);
    return spec ? spec->upper : 1;
}

QString InspectorTexts::sliderField(const QString& label) const {
    const SliderSpec* spec = sliderNamed(label);
    return spec ? QString::fromUtf8(spec->field.data(), static_cast<qsizetype>(spec->field.size())) : QString();
}

QString InspectorTexts::stepperText(double value) const {
    return QString::fromStdString(inspectors::stepperText(value));
}

QString InspectorTexts::timecode(double seconds) const { return QString::fromStdString(render::timecode(seconds)); }

}  // namespace kestrova::inspectors
