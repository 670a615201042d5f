#pragma once
// Where an export writes. Every media input and output reaches ffmpeg as
// "file:" and an absolute path, so no protocol, device or option can be
// named by a project or a tool call. ffmpeg writes a hidden temporary file
// beside the target, which replaces the target only after a successful run
// (synced, renamed, folder synced); a failed run leaves the target as it was.
// Files an export needs for itself go into a private folder, removed on
// every path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/orphaned_temporaries.hpp"

namespace ve_tools::export_ops {

enum class ExportKind { Video, Audio, Frame };

// What every input and output argument starts with.
inline constexpr std::string_view file_scheme = "file:";

struct ExportPathError {
    enum class Kind {
        NotLocal,          // "Output path must be a local file path"
        NotAbsolute,       // "Output path must be absolute"
        BadExtension,      // "Output file must end in one of: {}"
        FolderMissing,     // "Output folder does not exist"
        NotRegularFile,    // "Output path is not a regular file"
        MediaNotAbsolute,  // "Media {} has a relative path and the project has no folder"
        CreateFailed,      // "Could not create the output file: {}"
        SaveFailed,        // "Could not save the exported file: {}"
        WorkFolderFailed,  // "Could not create a private work folder: {}"
        SourceMissing,     // "Media file not found: {}"
        SourceUnreadable,  // "Media file cannot be read: {}"
    };
    Kind kind = Kind::NotLocal;
    std::string detail;  // the extension list, media id or system error text
    std::string text() const;
    friend bool operator==(const ExportPathError&, const ExportPathError&) = default;
};

template <class T>
using PathResult = ve_core::expected<T, ExportPathError>;

// The extensions an export may write, in the order the refusal lists them.
std::string_view extension_list(ExportKind kind);

// The file an export replaces: absolute, with a symbolic link to a regular
// file followed to that file. Checked in the order of the error kinds.
PathResult<std::filesystem::path> check_output_path(std::string_view output_path,
                                                    const std::optional<std::string>& project_folder,
                                                    ExportKind kind);

// A media item's path as an input argument: "file:" and the path, made
// absolute against the project folder; its bytes are kept as they are.
PathResult<std::string> media_input_argument(std::string_view media_path, std::string_view media_id,
                                             const std::optional<std::string>& project_folder);

// What names the files of one run: ".{name}.kestrova-{pid}-XXXXXX{ext}"
// beside the target, "kestrova-export-{pid}-XXXXXX" in the temporary folder.
inline constexpr std::string_view temporary_output_mark = ve_core::owned_temporary_mark;
inline constexpr std::string_view work_folder_prefix = "kestrova-export-";

// Removes what runs of processes that are gone (killed mid-export) left
// behind: their temporary outputs in `output_folder` and their work folders
// in the temporary folder, only those of this user. Returns how many.
std::size_t remove_stale_export_files(const std::filesystem::path& output_folder);

// A media file an export reads: an existing, readable regular file
// ("Media file not found: {}", "Media file cannot be read: {}").
PathResult<void> check_source_file(std::string_view path);
// Every "-i" argument of a command that names a file ("file:…").
PathResult<void> check_input_files(const std::vector<std::string>& args);

// The temporary output beside the target, made with mkstemps and removed
// when this goes away unless `commit` moved it over the target.
class TemporaryOutput {
public:
    static PathResult<TemporaryOutput> create(const std::filesystem::path& target);
    TemporaryOutput(TemporaryOutput&& other) noexcept;
    TemporaryOutput& operator=(TemporaryOutput&&) = delete;
    TemporaryOutput(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    const std::filesystem::path& path() const noexcept { return path_; }
    // "file:" and the path.
    std::string argument() const { return "file:" + path_.native(); }
    // Starts writing the file's data to disk without waiting for it, so that
    // the sync in `commit` finds the work mostly done when other work (the
    // output's read-back) comes between. Changes nothing when it cannot.
    void start_writeback() const noexcept;
    // Syncs the file, gives it the target's mode (or the usual mode of a new
    // file), renames it over the target and syncs the folder.
    PathResult<void> commit();

private:
    TemporaryOutput(std::filesystem::path path, std::filesystem::path target)
        : path_(std::move(path)), target_(std::move(target)) {}
    std::filesystem::path path_;
    std::filesystem::path target_;
    bool done_ = false;
};

// A folder of mode 0700 made with mkdtemp under the temporary folder
// (TMPDIR), removed with its contents when this goes away (and by
// `remove_stale_export_files` when its process died first).
class WorkFolder {
public:
    static PathResult<WorkFolder> create();
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Writes `bytes` to a new file of mode 0600 (an existing file is refused).
PathResult<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ve_tools::export_ops
