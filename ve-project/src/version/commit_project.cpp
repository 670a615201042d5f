/*
 * Saves a whole project as one commit, after first storing its per-domain objects in the same
 * object store.
 */
#include "ve_project/version/commit_project.hpp"

#include "ve_core/log.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/domain_objects.hpp"

namespace ve_project {

ProjectResult<ObjectHash> commit_project(ProjectStore& store, const ve_core::Project& project,
                                         std::string_view message, std::optional<std::string_view> author) {
    // The returned hashes serve only as a success check: the commit's snapshot is the full JSON
    // below. A failure here ends the call before a commit exists.
    if (auto written = write_domain_objects(store.repository.objects, split_project_domains(project));
        !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    auto json = ve_core::write_project_json(project);
    if (!json.has_value()) return ve_core::unexpected(ProjectError::serialization(json.error().text()));
    // A view into json's own buffer, so json has to outlive the create_commit call.
    const auto* data = reinterpret_cast<const std::uint8_t*>(json->data());
    auto commit = create_commit(store.repository, message, std::span<const std::uint8_t>(data, json->size()),
                                std::nullopt, author);
    if (!commit.has_value()) return ve_core::unexpected(commit.error());
    // Reached only once the commit exists, so a failed commit is not mirrored.
    store.mirror_commit(project);
    ve_core::log::logger("ve_project").info("Committed project with domain-split storage");
    return *commit;
}

}  // namespace ve_project
