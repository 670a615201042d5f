#pragma once

#include <string>

namespace kestrova::editor_model {

// How a number is written inside cache, composition and structure keys: the
// shortest decimal that reads back as the same double, never in exponent form,
// with ".0" added when it has no fraction (30 -> "30.0").
void appendKeyNumber(std::string& out, double value);
std::string keyNumberText(double value);

}  // namespace kestrova::editor_model
