/*
 * Converts a PullRequest to and from its JSON document through a single field table. Reading and
 * writing both go through the description that records::pull_request() returns, so a key or kind
 * changed there changes both directions together.
 */
#include "ve_project/version/pull_request.hpp"

#include "../project_record_kinds.hpp"

namespace ve_project {
namespace records {
namespace {

const RecordDescription<PullRequest>& pull_request() {
    using S = PullRequest;
    // The quoted names are the keys in documents already on disk, so renaming one changes what can
    // be read back. Only reviewer and remote_peer are marked as optional in presence. The table
    // and the description are static because the function returns a reference.
    static const json::Field<S> fields[] = {
        json::field<S, &S::id, k::String>("id"),
        json::field<S, &S::source_branch, k::String>("source_branch"),
        json::field<S, &S::target_branch, k::String>("target_branch"),
        json::field<S, &S::title, k::String>("title"),
        json::field<S, &S::author, k::String>("author"),
        json::field<S, &S::status, k::Enum<PullRequestStatus>>("status"),
        json::field<S, &S::created_at, I64>("created_at"),
        json::field<S, &S::updated_at, I64>("updated_at"),
        json::field<S, &S::commits_ahead, k::U64>("commits_ahead"),
        json::field<S, &S::reviewer, k::Optional<k::String>>("reviewer", Presence::Optional),
        json::field<S, &S::is_remote, k::Bool>("is_remote"),
        json::field<S, &S::remote_peer, k::Optional<k::String>>("remote_peer", Presence::Optional),
    };
    static const RecordDescription<S> d{"PullRequest", fields};
    return d;
}

}  // namespace
}  // namespace records

ve_core::json::Result<PullRequest> read_pull_request_json(std::string_view text) {
    return records::read_document_record(text, records::pull_request());
}

std::string write_pull_request_json(const PullRequest& request) {
    ve_core::json::Writer w(ve_core::json::Layout::Pretty);
    w.reserve(512);
    ve_core::json::write_record(w, request, records::pull_request());
    return std::move(w).take();
}

}  // namespace ve_project
