#pragma once
// Access to the files under one folder that never leaves it: links are followed
// only when their target lies inside the folder, and files are opened by their
// checked path without following a link at the last step. Used where the folder
// is outside input: a user's source repository whose texts go into model
// prompts, and a project's own store, where a link leading out could only have
// been put there to send a write elsewhere.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <system_error>

#include "ve_core/expected.hpp"
#include "ve_core/fs/open_folder.hpp"

namespace ve_core::fs {

enum class EntryKind { File, Directory };

// Identity of a directory, so a walk lists each one once.
struct DirIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const DirIdentity&, const DirIdentity&) = default;
};

// One regular file or directory of a listing, links already followed.
struct ListedEntry {
    std::string name;            // the name's bytes as stored
    std::filesystem::path path;  // checked path inside the root
    EntryKind kind = EntryKind::File;
    bool through_link = false;
    std::uint64_t size = 0;  // files
    DirIdentity identity;    // directories
};

// Why a text read gave nothing.
enum class ReadRefusal { Unreadable, TooLarge, NotUtf8 };

// The whole regular file at `path`, read through one checked open: the file is
// opened without blocking (a FIFO or a device never holds the caller) and the
// opened file, not the name, is checked with fstat, so a swap after a check
// changes nothing. A file over `limit` bytes (by its size when opened, or by what
// it holds when read) is TooLarge without being read whole. With `follow_links`
// false a link at the last step is refused. `opened` counts successful opens.
ve_core::expected<std::string, ReadRefusal> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              bool follow_links, std::size_t* opened = nullptr);

class ConfinedRoot {
public:
    // Refuses a listing of `dir` when it returns false (tests stand in for a
    // folder they cannot make unreadable, such as when running as root).
    using ListHook = std::function<bool(const std::filesystem::path& dir)>;

    // The folder at `folder`, made canonical once (a link naming it is
    // accepted: the caller chose it); nothing when it is not a directory.
    static std::optional<ConfinedRoot> open(const std::filesystem::path& folder);

    const std::filesystem::path& path() const noexcept { return root_; }
    DirIdentity identity() const noexcept { return identity_; }

    // The regular files and directories in `dir` (the root or a directory
    // path from an earlier listing), sorted by the bytes of their names.
    // Links leaving the root or dangling, and anything that is neither a
    // regular file nor a directory, are left out; nothing when `dir` cannot be
    // listed.
    std::optional<std::vector<ListedEntry>> list(const std::filesystem::path& dir) const;

    // `relative` resolved to its canonical path when that lies inside the root.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& relative) const;

    // Whether a canonical path lies, component by component, inside the root.
    bool contains(const std::filesystem::path& canonical) const;

    // Size of the regular file at a checked path.
    std::optional<std::uint64_t> file_size(const std::filesystem::path& path) const;

    // The whole file at a checked path as UTF-8 text. A file over `limit` bytes
    // (by its size when opened, or by what it holds when read) is TooLarge
    // without being read whole.
    ve_core::expected<std::string, ReadRefusal> read_text(const std::filesystem::path& path,
                                                          std::size_t limit) const;

    // The folder at `relative` (plain names, no "." or ".."), opened from the
    // root one component at a time through descriptors: a link on the way is
    // followed only to a folder inside the root (one leading out, or dangling,
    // fails with ELOOP), something other than a folder fails with ENOTDIR. With
    // `create` missing folders are made (mode 0777 less the umask). What is then
    // written, locked or removed through the folder stays in it.
    ve_core::expected<OpenFolder, std::error_code> open_folder(const std::filesystem::path& relative,
                                                               bool create) const;

    // Removes the entry at `relative` and, when it is a folder, everything in it,
    // through descriptors: a link is removed as a link and never entered, so
    // nothing outside the entry goes, even when links are swapped in meanwhile.
    std::error_code remove_entry(const std::filesystem::path& relative) const;

    void set_list_hook(ListHook hook) { list_hook_ = std::move(hook); }

    // How many files read_text has opened through this root (one root serves
    // one caller's thread; readers that must stop early are measured by it).
    std::size_t files_opened() const noexcept { return files_opened_; }

private:
    ConfinedRoot(std::filesystem::path root, DirIdentity identity)
        : root_(std::move(root)), identity_(identity) {}

    std::filesystem::path root_;
    DirIdentity identity_;
    ListHook list_hook_;
    mutable std::size_t files_opened_ = 0;
};

}  // namespace ve_core::fs
