/*
 * Loads, saves and updates the user's settings file, joining it with the tokens kept in the token
 * store. Reading parses the file, then either moves tokens still found in it to the store or fills
 * them in from there. Writers hold the file's update lock from before their read until the file is
 * replaced, and the plain load takes it only when it has tokens to move. Errors leave through one
 * helper that marks them as being about settings.
 */
#include "ve_project/settings/settings_file.hpp"

#include "../files/project_files.hpp"
#include "ve_core/log.hpp"
#include "ve_project/settings/app_data_dir.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_project {
namespace {

constexpr std::string_view file_name = "settings.json";

// Both tokens are required: a file with just one of them is treated as having none, and the store
// is asked.
bool holds_tokens(const UserSettings& settings) {
    return settings.auth && !settings.auth->access_token.empty() && !settings.auth->refresh_token.empty();
}

ProjectResult<void> write_file(const std::filesystem::path& file, const UserSettings& settings) {
    // Comes first so that settings that cannot be serialized leave the old file untouched.
    auto bytes = write_settings_json(settings);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    // Older versions wrote through this fixed name.
    ve_core::remove_stale_leftover(file.parent_path() / "settings.tmp");
    return files::replace(file, *bytes);
}

// The file's settings with the account's tokens filled in from the token store.
// A file from before tokens moved out of it has them moved, under the file's lock
// (`locked` says whether the caller holds it already).
ProjectResult<UserSettings> load_from(const std::filesystem::path& file, bool locked) {
    auto text = files::read_text_if_present(file);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    // A first run has no file; defaults are returned without writing one.
    if (!text->has_value()) return UserSettings::defaults();
    auto parsed = read_settings_json(**text);
    if (!parsed.has_value()) {
        return ve_core::unexpected(ProjectError::invalid_format(parsed.error().text()));
    }
    UserSettings settings = std::move(*parsed);

    if (holds_tokens(settings)) {
        if (!locked) {
            // The file is read again under the lock, since another process may have moved the
            // tokens or changed settings after the first read. Passing true ends the recursion
            // after one step.
            auto lock = files::lock_for_update(file);
            if (!lock.has_value()) return ve_core::unexpected(lock.error());
            return load_from(file, true);
        }
        // Rewritten without them only once the store holds them.
        auto moved = write_stored_tokens(settings.auth->access_token, settings.auth->refresh_token);
        if (moved.has_value()) {
            // The tokens still sit in settings here, but the field table never writes them, so
            // this drops them from the file alone.
            auto saved = write_file(file, settings);
            if (!saved.has_value()) return ve_core::unexpected(saved.error());
        } else {
            // A store that fails does not fail the load: the caller still gets the tokens read
            // from the file.
            ve_core::log::logger("ve_project::settings")
                .warn("Failed to migrate auth tokens to keychain: {}", moved.error());
        }
    } else if (settings.auth) {
        if (auto tokens = load_stored_tokens()) {
            settings.auth->access_token = std::move(tokens->access_token);
            settings.auth->refresh_token = std::move(tokens->refresh_token);
        } else {
            // An account without tokens cannot be used, so the caller sees it as signed out.
            settings.auth.reset();
        }
    }
    return settings;
}

template <class T>
ProjectResult<T> about_settings(ProjectResult<T> result) {
    if (!result.has_value()) return ve_core::unexpected(result.error().about("settings"));
    return result;
}

// The settings file, its folder made when missing.
ProjectResult<std::filesystem::path> settings_file() {
    auto dir = files::ensure_app_data_dir();
    if (!dir.has_value()) return ve_core::unexpected(dir.error());
    return *dir / file_name;
}

}  // namespace

// Works without creating the folder, so merely reading settings on a new system leaves no trace on
// disk.
ProjectResult<UserSettings> load_settings() {
    auto dir = app_data_dir();
    if (!dir) return UserSettings::defaults();
    return about_settings(load_from(*dir / file_name, false));
}

ProjectResult<void> save_settings(const UserSettings& settings) {
    // The lambda is called at once, so that each early return inside passes through
    // about_settings.
    return about_settings([&]() -> ProjectResult<void> {
        auto file = settings_file();
        if (!file.has_value()) return ve_core::unexpected(file.error());
        auto lock = files::lock_for_update(*file);
        if (!lock.has_value()) return ve_core::unexpected(lock.error());
        return write_file(*file, settings);
    }());
}

ProjectResult<void> update_settings(const std::function<bool(UserSettings&)>& change) {
    return about_settings([&]() -> ProjectResult<void> {
        auto file = settings_file();
        if (!file.has_value()) return ve_core::unexpected(file.error());
        auto lock = files::lock_for_update(*file);
        if (!lock.has_value()) return ve_core::unexpected(lock.error());
        // Passes true because the lock is already held; false could make load_from ask for it a
        // second time when there are tokens to move.
        auto settings = load_from(*file, true);
        if (!settings.has_value()) return ve_core::unexpected(settings.error());
        // A false result means that nothing changed, so the file is not rewritten.
        if (!change(*settings)) return {};
        return write_file(*file, *settings);
    }());
}

}  // namespace ve_project
