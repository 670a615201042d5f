/*
 * Holds three flags and a progress value, and emits stateChanged when one of them changes. Setting
 * an equal value is silent, and discard() clears all four with at most one signal.
 */
#include "demos/demo_director_controller.hpp"

#include <cmath>

namespace kestrova::demos {

DemoDirectorController::DemoDirectorController(QObject* parent) : QObject(parent) {}

void DemoDirectorController::setActive(bool on) {
    if (isActive_ == on) return;
    isActive_ = on;
    emit stateChanged();
}

void DemoDirectorController::setGenerating(bool on) {
    if (isGenerating_ == on) return;
    isGenerating_ = on;
    emit stateChanged();
}

void DemoDirectorController::setPlanning(bool on) {
    if (isPlanning_ == on) return;
    isPlanning_ = on;
    emit stateChanged();
}

void DemoDirectorController::setProgress(double value) {
    // NaN never equals itself, so without the finite test each NaN would emit again.
    if (!std::isfinite(value) || progress_ == value) return;
    progress_ = value;
    emit stateChanged();
}

void DemoDirectorController::discard() {
    // Worked out before the fields are cleared.
    const bool changed = isActive_ || isGenerating_ || isPlanning_ || progress_ != 0;
    isActive_ = isGenerating_ = isPlanning_ = false;
    progress_ = 0;
    if (changed) emit stateChanged();
}

}  // namespace kestrova::demos
