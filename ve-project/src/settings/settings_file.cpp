#include "ve_project/settings/settings_file.hpp"

#include "../files/project_files.hpp"
#include "ve_core/log.hpp"
#include "ve_project/settings/app_data_dir.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_project {
namespace {
constexpr std::string_view file_name = "settings.json";
}  // namespace

ProjectResult<UserSettings> load_settings() {
    auto dir = app_data_dir();
    if (!dir) return UserSettings::defaults();
    auto text = files::read_text_if_present(*dir / file_name);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    if (!text->has_value()) return UserSettings::defaults();
    auto parsed = read_settings_json(**text);
    if (!parsed.has_value()) return ve_core::unexpected(ProjectError::invalid_format(parsed.error().text()));
    UserSettings settings = std::move(*parsed);

    if (settings.auth && !settings.auth->access_token.empty() && !settings.auth->refresh_token.empty()) {
        // A file from before tokens moved out of it: move them, and rewrite the file
        // without them only once the store holds them.
        auto moved = write_stored_tokens(settings.auth->access_token, settings.auth->refresh_token);
        if (moved.has_value()) {
            auto saved = save_settings(settings);
            if (!saved.has_value()) return ve_core::unexpected(saved.error());
        } else {
            ve_core::log::logger("ve_project::settings")
                .warn("Failed to migrate auth tokens to keychain: {}", moved.error());
        }
    } else if (settings.auth) {
        if (auto tokens = load_stored_tokens()) {
            settings.auth->access_token = std::move(tokens->access_token);
            settings.auth->refresh_token = std::move(tokens->refresh_token);
        } else {
            settings.auth.reset();
        }
    }
    return settings;
}

ProjectResult<void> save_settings(const UserSettings& settings) {
    auto dir = files::ensure_app_data_dir();
    if (!dir.has_value()) return ve_core::unexpected(dir.error());
    auto bytes = write_settings_json(settings);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    return files::replace(*dir / file_name, *bytes);
}

}  // namespace ve_project
