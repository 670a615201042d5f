#pragma once
// Who is recorded as the author of commits and the reviewer of pull requests.
#include <string>

namespace ve_project {

// The login name of the process's effective user from the user database;
// "Unknown" when the lookup fails or gives an empty name or one that is not
// UTF-8.
std::string effective_login_name();

}  // namespace ve_project
