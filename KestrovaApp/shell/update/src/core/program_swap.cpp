/*
 * Puts a staged release in the place of the installed program folder and returns the path where
 * the old version lies afterwards. One atomic exchange of the two folders is tried first, with two
 * separate renames as the fallback where an exchange is not supported. Both operations are passed
 * in as functions that return 0 or an errno. Staged folder, root and the root's parent have to
 * share one filesystem.
 */
#include "shell/update/program_swap.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "shell/update/release_marker.hpp"
#include "ve_core/new_id.hpp"
#include "ve_core/os_error.hpp"

namespace kestrova::shell::update {
namespace {

std::string systemText(int error) { return ve_core::os_error_text(std::error_code(error, std::generic_category())); }

// Renames are sure to survive a power cut only after the folder that holds the names is synced.
// This is best effort: the swap is already decided, so a failure changes no result.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

SwapOperations SwapOperations::system() {
    SwapOperations ops;
    ops.exchange = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        // RENAME_EXCHANGE swaps both names in one step, so there is no moment at which root is
        // missing.
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    };
    ops.rename = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        // RENAME_NOREPLACE: the target names are fresh, and nothing may be overwritten.
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    };
    return ops;
}

ve_core::expected<std::filesystem::path, UpdateError> swapProgramFolder(const std::filesystem::path& root,
                                                                        const std::filesystem::path& staged,
                                                                        std::string_view platform,
                                                                        const SwapOperations& ops) {
    // Read right before the swap, because the folder may have changed since its location was
    // accepted.
    auto marker = readMarker(root);
    if (!marker || marker->platform != platform) {
        return ve_core::unexpected(UpdateError::replaceFailed("the installed folder is no longer a release"));
    }
    const std::filesystem::path parent = root.parent_path();
    const std::filesystem::path old = parent / (".kestrova-old-" + ve_core::new_id());
    const int exchanged = ops.exchange(staged, root);
    if (exchanged == 0) {
        // The old version now lies under the staged name.
        if (ops.rename(staged, old) != 0) {
            syncFolder(parent);
            return staged;  // installed; the leftover is removed at the next start
        }
        syncFolder(parent);
        return old;
    }
    // These errors mean that the exchange is unsupported here and lead on to the renames. Others,
    // such as EACCES, end the attempt with both folders where they were.
    if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != EOPNOTSUPP && exchanged != ENOTSUP) {
        return ve_core::unexpected(UpdateError::replaceFailed(systemText(exchanged)));
    }
    if (const int e = ops.rename(root, old); e != 0) {
        return ve_core::unexpected(UpdateError::replaceFailed(systemText(e)));
    }
    // From the first rename until this one succeeds, nothing exists under root. If it fails, the
    // old version is renamed back, and if that fails too, the message says where the old version
    // lies.
    if (const int e = ops.rename(staged, root); e != 0) {
        const int undone = ops.rename(old, root);
        syncFolder(parent);
        std::string text = systemText(e);
        if (undone != 0) text += "; the old version was left at " + old.string();
        return ve_core::unexpected(UpdateError::replaceFailed(text));
    }
    syncFolder(parent);
    return old;
}

}  // namespace kestrova::shell::update
