/*
 * Counts calls to reset(), adding one each time.
 */
#include "demos/web_demo_controller.hpp"

namespace kestrova::demos {

WebDemoController::WebDemoController(QObject* parent) : QObject(parent) {}

void WebDemoController::reset() { ++resets_; }

}  // namespace kestrova::demos
