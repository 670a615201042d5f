#pragma once
// `settings.json` of the application-data folder; its errors name "settings".
// Tokens never reach the file: loading moves tokens of an older file into the
// token store and fills `auth` from the store; saving leaves them out.
#include <functional>

#include "ve_project/project_error.hpp"
#include "ve_project/settings/user_settings.hpp"

namespace ve_project {

// The defaults when the file does not exist (nothing is written then).
ProjectResult<UserSettings> load_settings();

// Creates the folder when missing, then replaces the file durably under its lock.
// A non-finite required number fails with Serialization and writes nothing.
ProjectResult<void> save_settings(const UserSettings& settings);

// Loads, changes and saves the settings as one step under the file's lock, so that
// writers in other threads and running instances neither tear the file nor undo
// each other's changes. `change` returns false to write nothing. A file that cannot
// be read is left as it is (the error is returned and `change` is not called).
ProjectResult<void> update_settings(const std::function<bool(UserSettings&)>& change);

}  // namespace ve_project
