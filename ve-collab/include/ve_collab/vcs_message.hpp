#pragma once
// Version-control messages peers send each other, one per stream: the variant
// index as a varint, then the variant's fields in order. Every variant is part of
// the wire format, including those this program never builds.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ve_collab/record_codec.hpp"

namespace ve_collab {

struct BranchList {
    std::vector<std::pair<std::string, Bytes>> branches;
    friend bool operator==(const BranchList&, const BranchList&) = default;
};

struct PushBranch {
    std::string branch;
    std::string base;
    std::vector<Bytes> commits;
    std::vector<Bytes> objects;
    Bytes head;
    friend bool operator==(const PushBranch&, const PushBranch&) = default;
};

struct CreatePullRequest {
    std::string source;
    std::string target;
    std::string title;
    std::string author;
    friend bool operator==(const CreatePullRequest&, const CreatePullRequest&) = default;
};

struct PullRequestUpdate {
    std::string id;
    std::string status;  // "closed" or "merged"
    friend bool operator==(const PullRequestUpdate&, const PullRequestUpdate&) = default;
};

struct ProjectState {
    Bytes state;
    friend bool operator==(const ProjectState&, const ProjectState&) = default;
};

// A joined peer's timeline, offered to the host for review.
struct SubmitPeerEdit {
    std::string name;
    std::string title;
    Bytes snapshot;
    friend bool operator==(const SubmitPeerEdit&, const SubmitPeerEdit&) = default;
};

// Alternatives in wire order: the index is the variant index on the wire.
using VcsMessage =
    std::variant<BranchList, PushBranch, CreatePullRequest, PullRequestUpdate, ProjectState, SubmitPeerEdit>;

// The variant's type name, as logs show it.
std::string_view vcs_message_name(const VcsMessage& message) noexcept;

void write_vcs_message(Bytes& out, const VcsMessage& message);
Bytes encode_vcs_message(const VcsMessage& message);
// One message from the front of `bytes`; what follows it is ignored.
Decoded<VcsMessage> decode_vcs_message(std::span<const std::uint8_t> bytes);

}  // namespace ve_collab
