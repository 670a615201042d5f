/*
 * Keeps a project in branches, each a document snapshot in its own file under "branches" in the
 * root folder, with a HEAD file naming the current one. A VeskVcs comes from init or open and
 * holds the current branch's document in memory; commit writes a project into that document and
 * saves it, while checkout, merge and the fork methods load or copy other branches through
 * load_branch and fork. HEAD is written only once the file of the branch it names has been loaded
 * or saved, and the members change after that, so a failed switch leaves the object on its old
 * branch.
 */
#include "ve_project/version/vesk_vcs.hpp"

#include <algorithm>
#include <system_error>

#include "../files/project_files.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"
#include "vesk/document/doc_api.hpp"

namespace ve_project {
namespace {

namespace msg = vesk_codec::msg;
using vesk_codec::inner_text;
using vesk_codec::mapping_failure;

// Holds the dot, because branches() compares it with path::extension(), which returns the dot too.
constexpr std::string_view branch_extension = ".vesk";

// An error that carries an operating system code is told by that code's text, any other by its own
// detail.
std::string file_error_text(const ProjectError& e) {
    return e.os_error() ? inner_text(e.os_error()) : e.detail();
}

// Returns a view into `text`, so the caller's buffer must outlive it; text of nothing but
// whitespace gives an empty view. For " main\n" the first kept index is 1 and the last 4, so the
// length is 4 - 1 + 1 = 4.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A new document with its automatic transaction open and `bytes` imported: the
// import comes first, since a snapshot loads only into a document holding nothing.
vesk::Result<vesk::VeskDoc> document_from(vesk::ByteSpan bytes) {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    doc.start_auto_commit();
    auto imported = doc.import(bytes);
    // The library error goes out unwrapped, so that load_branch and fork can each put their own
    // message around it.
    if (!imported) return ve_core::unexpected(imported.error());
    return doc;
}

}  // namespace

namespace {

// Checks the name before it becomes part of a path; an accepted name "main" gives
// root/branches/main.vesk. A refused name is reported as a branch not found, passed through
// utf8::lossy because it may not be valid UTF-8. It is a free function since init and open need
// the path before a VeskVcs exists.
MappingResult<std::filesystem::path> branch_file(const std::filesystem::path& root, std::string_view name) {
    if (!is_valid_branch_name(name)) return mapping_failure(msg::branch_not_found, ve_core::utf8::lossy(name));
    return root / "branches" / (std::string(name) + std::string(branch_extension));
}

}  // namespace

MappingResult<std::filesystem::path> VeskVcs::branch_path(std::string_view name) const {
    return branch_file(root_, name);
}

// An invalid name counts as having no file rather than as an error.
bool VeskVcs::has_branch_file(std::string_view name) const {
    auto path = branch_path(name);
    return path && files::metadata_readable(*path);
}

MappingResult<VeskVcs::Loaded> VeskVcs::load_branch(const std::filesystem::path& path) {
    auto bytes = files::read_bytes(path);
    if (!bytes) return mapping_failure(msg::read_branch_file, file_error_text(bytes.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto doc = document_from(vesk::ByteSpan(data, bytes->size()));
    if (!doc) return mapping_failure(msg::import_branch_snapshot, inner_text(doc.error()));
    // Read before the next line moves the document away; the same order matters wherever a version
    // is taken here.
    auto version = doc->oplog_vv();
    return Loaded{std::move(*doc), std::move(version)};
}

// Exports the whole document, not just the latest changes, so each save replaces the complete
// branch file. The export comes first: if it fails, the folder and the old file have not been
// touched.
MappingResult<void> VeskVcs::save_branch(vesk::VeskDoc& document, const std::filesystem::path& path) {
    auto bytes = document.export_(vesk::ExportMode::snapshot());
    if (!bytes) return mapping_failure(msg::vesk_branch_save_export, inner_text(bytes.error()));
    auto folder = files::open_store_folder(path.parent_path(), true);
    if (!folder) return mapping_failure(msg::create_parent_dir, inner_text(folder.error()));
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Older versions wrote through "<name>.vesk.tmp" and "HEAD.tmp".
    const std::string name = path.filename().native();
    ve_core::remove_stale_leftover_at(*folder, name + ".tmp");
    auto written = ve_core::write_file_durably_at(*folder, name, content, 0666);
    if (written) return {};
    const auto& e = written.error();
    // Turns the step that failed into its own message. Rename leaves the switch for the return
    // below it, which also gives the function a result on every path.
    switch (e.step) {
        case ve_core::DurableStep::Create: return mapping_failure(msg::create_tmp, inner_text(e.code));
        case ve_core::DurableStep::Write: return mapping_failure(msg::write_tmp, inner_text(e.code));
        case ve_core::DurableStep::Sync: return mapping_failure(msg::fsync_tmp, inner_text(e.code));
        case ve_core::DurableStep::Rename: break;
    }
    return mapping_failure(msg::rename_tmp, inner_text(e.code));
}

// HEAD holds the bare name with no line end; open trims what it reads, so a HEAD with a trailing
// newline works as well. A failed rename has its own message, while the earlier steps share one.
MappingResult<void> VeskVcs::write_head(std::string_view name) const {
    auto folder = files::open_store_folder(root_, false);
    if (!folder) return mapping_failure(msg::write_head_tmp, inner_text(folder.error()));
    ve_core::remove_stale_leftover_at(*folder, "HEAD.tmp");
    auto written = ve_core::write_file_durably_at(*folder, "HEAD", name);
    if (written) return {};
    if (written.error().step == ve_core::DurableStep::Rename) {
        return mapping_failure(msg::rename_head, inner_text(written.error().code));
    }
    return mapping_failure(msg::write_head_tmp, inner_text(written.error().code));
}

// Passes `source` the version vector of `current`, so the export carries only the operations that
// `current` does not have yet.
MappingResult<void> VeskVcs::import_updates(vesk::VeskDoc& current, vesk::VeskDoc& source) {
    auto updates = source.export_(vesk::ExportMode::updates(current.oplog_vv()));
    if (!updates) return mapping_failure(msg::vesk_merge_export, inner_text(updates.error()));
    auto imported = current.import(*updates);
    if (!imported) return mapping_failure(msg::vesk_merge_import, inner_text(imported.error()));
    return {};
}

MappingResult<VeskVcs> VeskVcs::init(const std::filesystem::path& root, const ve_core::Project& project,
                                     std::string_view branch) {
    if (auto made = files::open_store_folder(root / "branches", true); !made) {
        return mapping_failure(msg::create_repo_dir, inner_text(made.error()));
    }
    auto path = branch_file(root, branch);
    if (!path) return ve_core::unexpected(path.error());

    // An existing branch is continued, not replaced: its document is loaded and the project is
    // committed on top of it. Only without such a file does init start a new document.
    if (files::metadata_readable(*path)) {
        auto loaded = load_branch(*path);
        if (!loaded) return ve_core::unexpected(loaded.error());
        VeskVcs vcs(root, std::string(branch), std::move(loaded->document), std::move(loaded->version));
        if (auto head = vcs.write_head(branch); !head) return ve_core::unexpected(head.error());
        if (auto committed = vcs.commit(project); !committed) return ve_core::unexpected(committed.error());
        return vcs;
    }

    auto doc = vesk_codec::new_project_document(project);
    if (!doc) return ve_core::unexpected(doc.error());
    auto version = doc->oplog_vv();
    VeskVcs vcs(root, std::string(branch), std::move(*doc), std::move(version));
    // Saves through vcs.document_ because `doc` has been moved from. The file comes before HEAD,
    // so HEAD does not name a branch that has no file yet.
    if (auto saved = save_branch(vcs.document_, *path); !saved) return ve_core::unexpected(saved.error());
    if (auto head = vcs.write_head(branch); !head) return ve_core::unexpected(head.error());
    return vcs;
}

MappingResult<VeskVcs> VeskVcs::open(const std::filesystem::path& root) {
    auto text = files::read_bytes(root / "HEAD");
    if (!text) return mapping_failure(msg::read_head, file_error_text(text.error()));
    const std::string name(trimmed(*text));
    if (name.empty()) return mapping_failure(msg::head_is_empty);
    auto path = branch_file(root, name);
    if (!path) return ve_core::unexpected(path.error());
    auto loaded = load_branch(*path);
    if (!loaded) return ve_core::unexpected(loaded.error());
    return VeskVcs(root, name, std::move(loaded->document), std::move(loaded->version));
}

MappingResult<std::vector<std::string>> VeskVcs::branches() const {
    std::vector<std::string> names;
    const auto folder = root_ / "branches";
    std::error_code ec;
    // A root without the folder has no branches, which is an empty list and not an error.
    if (!std::filesystem::exists(folder, ec)) return names;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return mapping_failure(msg::read_branches, inner_text(ec));
    // When increment fails it sets `ec` and turns the iterator into the end iterator, so the loop
    // stops and the check after it reports the failure.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& file = it->path().filename();
        if (file.extension() != branch_extension) continue;
        std::string stem = file.stem().string();
        // A name no branch could have is never one of its files.
        if (is_valid_branch_name(stem)) names.push_back(std::move(stem));
    }
    if (ec) return mapping_failure(msg::read_entry, inner_text(ec));
    // Directory order is unspecified; sorting gives callers the same order each time.
    std::sort(names.begin(), names.end());
    return names;
}

// The path is settled before the document is touched. The document's transaction is committed
// before the export, and if write_project fails nothing is saved, so the branch file stays as it
// was.
MappingResult<void> VeskVcs::commit(const ve_core::Project& project) {
    auto path = branch_path(current_branch_);
    if (!path) return ve_core::unexpected(path.error());
    if (auto written = vesk_codec::write_project(document_, project); !written) return written;
    document_.commit();
    return save_branch(document_, *path);
}

// Copies by exporting a snapshot and importing it into a new document, so later edits to the copy
// do not reach `source`.
MappingResult<vesk::VeskDoc> VeskVcs::fork(vesk::VeskDoc& source) const {
    auto bytes = source.export_(vesk::ExportMode::snapshot());
    if (!bytes) return mapping_failure(msg::vesk_fork_export, inner_text(bytes.error()));
    auto doc = document_from(*bytes);
    if (!doc) return mapping_failure(msg::vesk_fork_import, inner_text(doc.error()));
    return std::move(*doc);
}

// Writes a new branch file from a copy and returns that copy, leaving HEAD and the members alone.
// An existing target is refused, so no branch is overwritten.
MappingResult<vesk::VeskDoc> VeskVcs::fork_into(std::string_view name, std::string_view source) {
    if (name.empty()) return mapping_failure(msg::branch_name_empty);
    auto path = branch_path(name);
    if (!path) return ve_core::unexpected(path.error());
    if (files::metadata_readable(*path)) return mapping_failure(msg::branch_already_exists, name);

    std::optional<Loaded> other;
    // Only another branch that has a file is loaded. An empty source, the current branch or a name
    // without a file falls back to the document in memory.
    if (!source.empty() && source != current_branch_ && has_branch_file(source)) {
        auto loaded = load_branch(*branch_path(source));
        if (!loaded) return ve_core::unexpected(loaded.error());
        other = std::move(*loaded);
    }
    auto doc = fork(other ? other->document : document_);
    if (!doc) return ve_core::unexpected(doc.error());
    if (auto saved = save_branch(*doc, *path); !saved) return ve_core::unexpected(saved.error());
    return std::move(*doc);
}

// Drops the returned copy: the new branch exists on disk, but the current one stays current.
MappingResult<void> VeskVcs::fork_branch(std::string_view name, std::string_view source) {
    auto forked = fork_into(name, source);
    if (!forked) return ve_core::unexpected(forked.error());
    return {};
}

// Forks and then switches to the fork. HEAD is written before the members change, and the version
// is read before the document is moved.
MappingResult<void> VeskVcs::create_branch(std::string_view name, std::string_view source) {
    auto forked = fork_into(name, source);
    if (!forked) return ve_core::unexpected(forked.error());
    if (auto head = write_head(name); !head) return head;
    current_branch_ = std::string(name);
    version_ = forked->oplog_vv();
    document_ = std::move(*forked);
    return {};
}

MappingResult<ve_core::Project> VeskVcs::checkout(std::string_view name) {
    auto path = branch_path(name);
    if (!path) return ve_core::unexpected(path.error());
    if (!files::metadata_readable(*path)) return mapping_failure(msg::branch_not_found, name);
    auto loaded = load_branch(*path);
    if (!loaded) return ve_core::unexpected(loaded.error());
    // The project is decoded before HEAD or a member changes, so a branch that cannot be read
    // leaves the current one in place.
    auto project = vesk_codec::read_project(loaded->document);
    if (!project) return ve_core::unexpected(project.error());
    if (auto head = write_head(name); !head) return ve_core::unexpected(head.error());
    current_branch_ = std::string(name);
    document_ = std::move(loaded->document);
    version_ = std::move(loaded->version);
    return std::move(*project);
}

// Brings the source branch's operations into the current document and saves only the current
// branch; the source file is just read. The returned project is decoded from the merged document,
// so it can differ from what either branch held before.
MappingResult<ve_core::Project> VeskVcs::merge(std::string_view source) {
    if (source == current_branch_) return mapping_failure(msg::merge_into_itself);
    auto path = branch_path(source);
    if (!path) return ve_core::unexpected(path.error());
    if (!files::metadata_readable(*path)) return mapping_failure(msg::branch_not_found, source);
    auto loaded = load_branch(*path);
    if (!loaded) return ve_core::unexpected(loaded.error());
    if (auto imported = import_updates(document_, loaded->document); !imported) {
        return ve_core::unexpected(imported.error());
    }
    auto own = branch_path(current_branch_);
    if (!own) return ve_core::unexpected(own.error());
    if (auto saved = save_branch(document_, *own); !saved) return ve_core::unexpected(saved.error());
    return vesk_codec::read_project(document_);
}

}  // namespace ve_project
