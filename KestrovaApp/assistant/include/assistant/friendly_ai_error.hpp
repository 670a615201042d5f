#pragma once
#include <QString>

namespace kestrova::assistant {

// The chat's words for a failed assistant turn, from the failure's description
// (which holds the engine's message unchanged): sign-in, a busy service, an
// unreachable one, or anything else. Substrings are matched case-sensitively, in
// that order.
QString friendlyAIError(const QString& description);

}  // namespace kestrova::assistant
