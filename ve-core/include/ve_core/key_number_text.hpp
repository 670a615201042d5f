#pragma once
// How a number is written inside the application's cache, composition and
// structure keys: the shortest decimal that reads back as the same double,
// never in exponent form, with ".0" added when it has no fraction (30 → "30.0").
#include <string>

namespace ve_core {

void append_key_number(std::string& out, double value);
std::string key_number_text(double value);

}  // namespace ve_core
