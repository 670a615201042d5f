#pragma once
// The branch document mirror under `.kestrova/vesk/`: one CRDT document per branch
// (`branches/<branch>.vesk`, a snapshot export like `project.vesk`) and `HEAD`
// holding the bare name of the branch whose document is loaded. Commits write the
// committed project into the current document field by field, so that merging two
// branches combines their edits by the document's rules instead of one snapshot
// replacing the other. Every failure is a text; the store logs it and goes on.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/mapping_error.hpp"
#include "vesk/document/doc.hpp"

namespace ve_project {

using vesk_codec::MappingResult;

class VeskVcs {
public:
    // A branch document loaded from its file, with its version when loaded.
    struct Loaded {
        vesk::VeskDoc document;
        vesk::VersionVector version;
    };

    // The mirror on `branch`: its existing branch file is loaded and the project
    // committed into it; without one, a new document holding the project is saved
    // as that branch's file. `HEAD` then names the branch. An existing branch file
    // is never replaced by a new document.
    static MappingResult<VeskVcs> init(const std::filesystem::path& root, const ve_core::Project& project,
                                       std::string_view branch = "main");
    // The mirror at the branch its `HEAD` names ("HEAD is empty" when it names none).
    static MappingResult<VeskVcs> open(const std::filesystem::path& root);

    // Names of the files `branches/*.vesk`, in byte order.
    MappingResult<std::vector<std::string>> branches() const;
    // Writes the project into the current document (only what differs), commits and
    // saves the branch file.
    MappingResult<void> commit(const ve_core::Project& project);
    // Forks into a new branch (see fork_branch) and switches to it.
    MappingResult<void> create_branch(std::string_view name, std::string_view source = {});
    // Forks into a new branch without switching: from `source`'s document when it
    // has a branch file and is not current, from the current document otherwise.
    MappingResult<void> fork_branch(std::string_view name, std::string_view source = {});
    // Loads the branch, moves `HEAD` to it and returns its project.
    MappingResult<ve_core::Project> checkout(std::string_view name);
    // Imports into the current document what the source branch's document holds that
    // it lacks, saves it and returns the merged project. The source file stays.
    MappingResult<ve_core::Project> merge(std::string_view source);

    // Steps of the operations above.
    // root/branches/<name>.vesk; "branch '{}' not found" for a name that is no branch name.
    MappingResult<std::filesystem::path> branch_path(std::string_view name) const;
    static MappingResult<Loaded> load_branch(const std::filesystem::path& path);
    // Snapshot export, written durably (a unique temporary beside it).
    static MappingResult<void> save_branch(vesk::VeskDoc& document, const std::filesystem::path& path);
    // `HEAD` = the bare name, written durably.
    MappingResult<void> write_head(std::string_view name) const;
    // Imports into `current` the updates of `source` that `current` lacks.
    static MappingResult<void> import_updates(vesk::VeskDoc& current, vesk::VeskDoc& source);

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::string& current_branch() const noexcept { return current_branch_; }
    vesk::VeskDoc& document() noexcept { return document_; }
    const vesk::VersionVector& version() const noexcept { return version_; }

private:
    VeskVcs(std::filesystem::path root, std::string branch, vesk::VeskDoc document, vesk::VersionVector version)
        : root_(std::move(root)),
          current_branch_(std::move(branch)),
          document_(std::move(document)),
          version_(std::move(version)) {}

    bool has_branch_file(std::string_view name) const;
    // The saved fork of `fork_branch`.
    MappingResult<vesk::VeskDoc> fork_into(std::string_view name, std::string_view source);
    MappingResult<vesk::VeskDoc> fork(vesk::VeskDoc& source) const;

    std::filesystem::path root_;
    std::string current_branch_;
    vesk::VeskDoc document_;
    vesk::VersionVector version_;
};

}  // namespace ve_project
