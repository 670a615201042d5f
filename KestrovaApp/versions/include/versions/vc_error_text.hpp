#pragma once
// The short words that follow "Couldn't …  — " when a version-control call fails.
#include "kestrova/ve_ffi/call_error.hpp"

#include <QString>

namespace kestrova::versions {

// "that name is taken.", "commit something first." or "please try again.", by
// the first phrase the error's description holds in any letter case.
QString vcErrorText(const QString& description);
QString vcErrorText(const ve_ffi::CallError& error);

}  // namespace kestrova::versions
