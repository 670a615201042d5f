/*
 * Defines two install hooks that ignore their arguments and do nothing.
 */
#include "demos/demo_hooks.hpp"

namespace kestrova::demos {

void DemoHooks::installDemo(const QVariant&, const QVariant&) {}

void DemoHooks::installWebDemo(const QVariant&) {}

}  // namespace kestrova::demos
