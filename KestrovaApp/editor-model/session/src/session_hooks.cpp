/*
 * Supplies the default chat hook, which reads nothing and returns false.
 */
#include "editor_model/session/session_hooks.hpp"

namespace kestrova::editor_model {

bool SessionHooks::readChats(const QString&) { return false; }

}  // namespace kestrova::editor_model
