#pragma once
// The failure value of the project store and the per-user files. Its display text
// is the whole message a user sees; callers add nothing to it.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "ve_core/expected.hpp"

namespace ve_project {

class ProjectError {
public:
    enum class Kind : std::uint8_t {
        NotFound,
        Io,
        Serialization,
        InvalidFormat,
        VersionControl,
        BranchNotFound,
        CommitNotFound,
        MergeConflict,
        Json,
    };

    // "Project not found: {path}" with the path as it was asked for.
    static ProjectError not_found(const std::filesystem::path& path);
    // "Failed to read project: {description} (os error N)" for any file-system call.
    static ProjectError io(std::error_code code);
    // The same naming the file or folder it concerns: "Failed to read project: {path}: {description} (os error N)".
    static ProjectError io_at(const std::filesystem::path& path, std::error_code code);
    // An I/O failure without a system code, with its own message (text that is not UTF-8).
    static ProjectError io_message(std::string message);
    static ProjectError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
    static ProjectError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
    static ProjectError version_control(std::string text) { return {Kind::VersionControl, std::move(text)}; }
    static ProjectError branch_not_found(std::string branch) { return {Kind::BranchNotFound, std::move(branch)}; }
    static ProjectError commit_not_found(std::string text) { return {Kind::CommitNotFound, std::move(text)}; }
    static ProjectError merge_conflict(std::string text) { return {Kind::MergeConflict, std::move(text)}; }
    static ProjectError json(std::string text) { return {Kind::Json, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // The payload's display form (the path, the system error, or the text).
    const std::string& detail() const noexcept { return detail_; }
    // The system error of an Io failure; empty otherwise.
    std::error_code os_error() const noexcept { return os_error_; }

    std::string text() const;

    // The same failure with `path` named before its payload ("{path}: {payload}"),
    // for a file whose damage the user must be able to find.
    ProjectError naming(const std::filesystem::path& path) const;

    // The same failure, told of another file than a project ("settings"): the
    // Io and InvalidFormat texts name it. `subject` must outlive the error (a literal).
    ProjectError about(std::string_view subject) const {
        ProjectError e = *this;
        e.subject_ = subject;
        return e;
    }

    friend bool operator==(const ProjectError&, const ProjectError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ProjectError& e) { return os << e.text(); }

private:
    ProjectError(Kind kind, std::string detail, std::error_code code = {})
        : kind_(kind), detail_(std::move(detail)), os_error_(code) {}

    Kind kind_;
    std::string detail_;
    std::error_code os_error_;
    std::string_view subject_ = "project";
};

// The text before the payload of each kind, "Project not found: " and so on.
std::string_view project_error_prefix(ProjectError::Kind kind) noexcept;

template <class T>
using ProjectResult = ve_core::expected<T, ProjectError>;

}  // namespace ve_project
