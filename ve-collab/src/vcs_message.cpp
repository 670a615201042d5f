/*
 * Turns version-control messages into bytes and back. A message is a varint holding its index in
 * the variant, followed by its fields in a fixed order without names or tags. Writing picks a
 * `write_fields` overload through std::visit, while reading switches on the index in
 * `read_variant`. The order of the alternatives and the order of fields within each are therefore
 * the wire format, and a change to one side needs the same change on the other.
 */
#include "ve_collab/vcs_message.hpp"

#include <array>
#include <optional>

namespace ve_collab {
namespace {

// Looked up by variant index, so the order must match the alternatives of `VcsMessage`. The size
// follows the variant: a surplus name fails to compile, but a missing one would leave an empty
// string.
constexpr std::array<std::string_view, std::variant_size_v<VcsMessage>> names = {
    "BranchList", "PushBranch", "CreatePullRequest", "PullRequestUpdate", "ProjectState", "SubmitPeerEdit"};

// Carries an error over into the result type of another value. `T` appears only in the return
// type, so callers must name it.
template <typename T>
Decoded<T> fail(const EncodingError& e) {
    return ve_core::unexpected(e);
}

void write_byte_strings(Bytes& out, const std::vector<Bytes>& list) {
    // The count goes first, as nothing in the bytes marks the end of the list.
    write_varint(out, list.size());
    for (const Bytes& b : list) write_byte_string(out, b);
}

void write_fields(Bytes& out, const BranchList& m) {
    write_varint(out, m.branches.size());
    for (const auto& [name, tip] : m.branches) {
        write_string(out, name);
        write_byte_string(out, tip);
    }
}
// These five fields are read back in the same order by case 1 of `read_variant`.
void write_fields(Bytes& out, const PushBranch& m) {
    write_string(out, m.branch);
    write_string(out, m.base);
    write_byte_strings(out, m.commits);
    write_byte_strings(out, m.objects);
    write_byte_string(out, m.head);
}
void write_fields(Bytes& out, const CreatePullRequest& m) {
    write_string(out, m.source);
    write_string(out, m.target);
    write_string(out, m.title);
    write_string(out, m.author);
}
void write_fields(Bytes& out, const PullRequestUpdate& m) {
    write_string(out, m.id);
    write_string(out, m.status);
}
void write_fields(Bytes& out, const ProjectState& m) { write_byte_string(out, m.state); }
void write_fields(Bytes& out, const SubmitPeerEdit& m) {
    write_string(out, m.name);
    write_string(out, m.title);
    write_byte_string(out, m.snapshot);
}

// Reads each field in turn into `targets`, stopping at the first failure.
template <typename... Reads>
ve_core::expected<void, EncodingError> read_all(Reads&&... reads) {
    // The fold over the comma operator runs strictly left to right, which plain function arguments
    // would not promise. That is why callers pass lambdas and not finished results: each read
    // moves the shared cursor, and after a failure the remaining lambdas are not called.
    std::optional<EncodingError> failed;
    ((failed ? void() : [&] {
         if (auto r = reads(); !r.has_value()) failed = r.error();
     }()),
     ...);
    if (failed) return ve_core::unexpected(*failed);
    return {};
}

// Moves a decoded value into its field, or passes the error on and leaves the field as it was.
template <typename T>
auto into(T& target, Decoded<T>&& value) -> ve_core::expected<void, EncodingError> {
    if (!value.has_value()) return ve_core::unexpected(value.error());
    target = std::move(*value);
    return {};
}

// Size of an entry in memory, as opposed to the two bytes it takes at least on the wire.
constexpr std::size_t pair_size = sizeof(std::pair<std::string, Bytes>);

// The case numbers are positions in `VcsMessage`. Moving an alternative there means renumbering
// here and reordering `names`.
Decoded<VcsMessage> read_variant(Cursor& in, std::uint64_t index) {
    switch (index) {
        case 0: {
            // Each entry is at least two length bytes.
            auto list = in.read_list(pair_size, 2, [](Cursor& c) -> Decoded<std::pair<std::string, Bytes>> {
                auto name = c.read_string();
                if (!name.has_value()) return fail<std::pair<std::string, Bytes>>(name.error());
                auto tip = c.read_byte_string();
                if (!tip.has_value()) return fail<std::pair<std::string, Bytes>>(tip.error());
                return std::pair{std::move(*name), std::move(*tip)};
            });
            if (!list.has_value()) return fail<VcsMessage>(list.error());
            return BranchList{std::move(*list)};
        }
        case 1: {
            // Filled locally and returned only when every read succeeded, so a caller never gets a
            // half-read message.
            PushBranch m;
            auto ok = read_all([&] { return into(m.branch, in.read_string()); },
                               [&] { return into(m.base, in.read_string()); },
                               [&] { return into(m.commits, in.read_byte_string_list()); },
                               [&] { return into(m.objects, in.read_byte_string_list()); },
                               [&] { return into(m.head, in.read_byte_string()); });
            if (!ok.has_value()) return fail<VcsMessage>(ok.error());
            return m;
        }
        case 2: {
            CreatePullRequest m;
            auto ok = read_all([&] { return into(m.source, in.read_string()); },
                               [&] { return into(m.target, in.read_string()); },
                               [&] { return into(m.title, in.read_string()); },
                               [&] { return into(m.author, in.read_string()); });
            if (!ok.has_value()) return fail<VcsMessage>(ok.error());
            return m;
        }
        case 3: {
            PullRequestUpdate m;
            auto ok = read_all([&] { return into(m.id, in.read_string()); },
                               [&] { return into(m.status, in.read_string()); });
            if (!ok.has_value()) return fail<VcsMessage>(ok.error());
            return m;
        }
        case 4: {
            ProjectState m;
            if (auto ok = into(m.state, in.read_byte_string()); !ok.has_value()) return fail<VcsMessage>(ok.error());
            return m;
        }
        case 5: {
            SubmitPeerEdit m;
            auto ok = read_all([&] { return into(m.name, in.read_string()); },
                               [&] { return into(m.title, in.read_string()); },
                               [&] { return into(m.snapshot, in.read_byte_string()); });
            if (!ok.has_value()) return fail<VcsMessage>(ok.error());
            return m;
        }
        default:
            // An index beyond the known alternatives, such as 6, is a decoding error and not a
            // message to skip.
            return fail<VcsMessage>(EncodingError{EncodingErrorKind::InvalidValue});
    }
}

}  // namespace

std::string_view vcs_message_name(const VcsMessage& message) noexcept { return names[message.index()]; }

// Appends to `out` without clearing it. A `PullRequestUpdate` with id "7" and status "open" is
// written as index 3, then "7", then "open".
void write_vcs_message(Bytes& out, const VcsMessage& message) {
    write_varint(out, message.index());
    std::visit([&out](const auto& m) { write_fields(out, m); }, message);
}

Bytes encode_vcs_message(const VcsMessage& message) {
    Bytes out;
    write_vcs_message(out, message);
    return out;
}

Decoded<VcsMessage> decode_vcs_message(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    auto index = in.read_u32();
    if (!index.has_value()) return fail<VcsMessage>(index.error());
    // The index decides how all the following bytes are read, so nothing else can be decoded
    // before it.
    return read_variant(in, *index);
}

}  // namespace ve_collab
