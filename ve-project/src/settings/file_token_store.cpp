/*
 * Keeps the account tokens as one file in the app data folder, for use where no secret service is
 * chosen. Reading takes no lock, while writing and removing hold a lock on the item so that they
 * do not interleave. Writing first makes sure that the folder is closed to other users, then
 * clears the old temporary, then replaces the item durably. Expected absence is an empty or false
 * result, and other failures come back as text that names the step.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "../files/project_files.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/file_lock.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/paths.hpp"
#include "ve_project/settings/app_data_dir.hpp"
#include "ve_project/settings/token_store.hpp"

namespace ve_project {
namespace {

constexpr std::string_view item_name = "auth-tokens";
// The fixed temporary of earlier builds, which a killed write could leave holding tokens.
constexpr std::string_view old_temporary_name = "auth-tokens.tmp";

std::string failure(std::string_view what, std::error_code ec) {
    return std::string(what) + ": " + ve_core::os_error_text(ec);
}

class FileTokenStore final : public TokenStore {
public:
    explicit FileTokenStore(ve_core::paths::SystemLookup system) : system_(std::move(system)) {}

    ve_core::expected<std::optional<std::string>, std::string> read() override {
        auto dir = app_data_dir(system_);
        // No data folder means nothing was ever stored, which is an empty result and not an error.
        if (!dir) return std::optional<std::string>{};
        auto text = files::read_text(*dir / item_name);
        if (!text.has_value()) {
            // A missing file is the normal signed-out state; other read errors must stay distinct
            // from it.
            if (text.error().os_error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
            return ve_core::unexpected(std::string("read token file: ") + text.error().detail());
        }
        return std::optional<std::string>(std::move(*text));
    }

    ve_core::expected<void, std::string> write(std::string_view secret) override {
        auto dir = app_data_dir(system_);
        // Without a home folder the secret would land in the working folder.
        if (!dir || !dir->is_absolute()) return ve_core::unexpected(std::string("no home folder for the token file"));
        if (auto ec = ve_core::paths::create_private_dirs(*dir)) return ve_core::unexpected(failure("create folder", ec));
        struct stat info {};
        if (::stat(dir->c_str(), &info) != 0) {
            return ve_core::unexpected(failure("examine folder", {errno, std::generic_category()}));
        }
        // Narrows a folder that already existed with wider access. Mode 0755 & 077 gives 055, so
        // it is changed to 0700; mode 0700 gives 0 and is left alone.
        if ((info.st_mode & 077) != 0 && ::chmod(dir->c_str(), 0700) != 0) {
            return ve_core::unexpected(failure("restrict folder", {errno, std::generic_category()}));
        }
        const auto item = *dir / item_name;
        auto lock = ve_core::FileLock::acquire(item);
        if (!lock.has_value()) return ve_core::unexpected(failure("lock token file", lock.error()));
        // ENOENT is the usual case and passes. Another failure stops the write, since a leftover
        // could keep old tokens on disk.
        if (::unlink((*dir / old_temporary_name).c_str()) != 0 && errno != ENOENT) {
            return ve_core::unexpected(failure("remove old temporary file", {errno, std::generic_category()}));
        }
        // Mode 0600 leaves the file readable by its owner only, whatever the folder allows.
        auto written = ve_core::write_file_durably(item, secret, 0600);
        if (!written.has_value()) {
            return ve_core::unexpected(
                failure(std::string(ve_core::durable_step_name(written.error().step)) + " token file",
                        written.error().code));
        }
        return {};
    }

    // The item and every temporary that may hold a copy of it (a write killed
    // before its rename leaves one).
    ve_core::expected<bool, std::string> remove() override {
        auto dir = app_data_dir(system_);
        if (!dir) return false;
        const auto item = *dir / item_name;
        // Declared outside the block so that the lock, once taken, lasts through the deletions
        // below.
        std::optional<ve_core::FileLock> lock;
        // A folder that is missing or cannot be examined is not locked, as there may be no place
        // for a lock; the deletions are tried all the same.
        if (files::metadata_readable(*dir)) {
            auto taken = ve_core::FileLock::acquire(item);
            if (!taken.has_value()) return ve_core::unexpected(failure("lock token file", taken.error()));
            lock.emplace(std::move(*taken));
        }
        // Temporaries go before the item, so that a missing item, which returns early below,
        // cannot leave copies behind.
        if (auto ec = ve_core::remove_durable_temporaries(item)) return ve_core::unexpected(failure("delete token file", ec));
        if (::unlink((*dir / old_temporary_name).c_str()) != 0 && errno != ENOENT) {
            return ve_core::unexpected(failure("delete token file", {errno, std::generic_category()}));
        }
        if (::unlink(item.c_str()) != 0) {
            // The result speaks of the item alone: false when it was absent, even if temporaries
            // were deleted.
            if (errno == ENOENT) return false;
            return ve_core::unexpected(failure("delete token file", {errno, std::generic_category()}));
        }
        return true;
    }

    std::string_view kind() const noexcept override { return "file"; }

private:
    ve_core::paths::SystemLookup system_;
};

}  // namespace

std::unique_ptr<TokenStore> make_file_token_store(const ve_core::paths::SystemLookup& system) {
    return std::make_unique<FileTokenStore>(system);
}

}  // namespace ve_project
