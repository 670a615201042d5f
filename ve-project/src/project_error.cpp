/*
 * Builds ProjectError values and turns them into messages. The factories fix the kind and the
 * detail, naming puts a path in front of the detail, and text adds the opening words for the kind
 * and subject.
 */
#include "ve_project/project_error.hpp"

#include "ve_core/os_error.hpp"
#include "ve_core/utf8.hpp"

namespace ve_project {

ProjectError ProjectError::not_found(const std::filesystem::path& path) {
    return {Kind::NotFound, ve_core::utf8::lossy(path.native())};
}

ProjectError ProjectError::io(std::error_code code) { return {Kind::Io, ve_core::os_error_text(code), code}; }

ProjectError ProjectError::io_at(const std::filesystem::path& path, std::error_code code) {
    // Gives the path, ": " and then the system's text, with the error code still attached.
    return io(code).naming(path);
}

// For failures with no system call behind them, so no error code is passed along.
ProjectError ProjectError::io_message(std::string message) { return {Kind::Io, std::move(message)}; }

ProjectError ProjectError::naming(const std::filesystem::path& path) const {
    // Works on a copy, so kind, subject and code carry over and the original stays unchanged.
    ProjectError e = *this;
    e.detail_ = ve_core::utf8::lossy(path.native()) + ": " + detail_;
    return e;
}

std::string_view project_error_prefix(ProjectError::Kind kind) noexcept {
    switch (kind) {
        case ProjectError::Kind::NotFound: return "Project not found: ";
        case ProjectError::Kind::Io: return "Failed to read project: ";
        case ProjectError::Kind::Serialization: return "Serialization error: ";
        case ProjectError::Kind::InvalidFormat: return "Invalid project format: ";
        case ProjectError::Kind::VersionControl: return "Version control error: ";
        case ProjectError::Kind::BranchNotFound: return "Branch not found: ";
        case ProjectError::Kind::CommitNotFound: return "Commit not found: ";
        case ProjectError::Kind::MergeConflict: return "Merge conflict: ";
        case ProjectError::Kind::Json: return "JSON error: ";
    }
    // Reached only by a value outside the enumerators.
    return "Failed to read project: ";
}

std::string ProjectError::text() const {
    std::string out;
    // With subject "settings" and detail "x", Io gives "Failed to read settings: x" and
    // InvalidFormat gives "Invalid settings format: x".
    if (subject_ != "project" && (kind_ == Kind::Io || kind_ == Kind::InvalidFormat)) {
        out = kind_ == Kind::Io ? "Failed to read " : "Invalid ";
        out += subject_;
        out += kind_ == Kind::Io ? ": " : " format: ";
    } else {
        out = project_error_prefix(kind_);
    }
    out += detail_;
    return out;
}

}  // namespace ve_project
