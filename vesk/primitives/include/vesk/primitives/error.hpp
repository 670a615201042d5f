/*
 * Defines the error values of the engine, each a kind plus whatever data that kind needs, built
 * through named static functions because the constructors are private. VeskError is the one that
 * Result carries, and a VeskTreeError can travel inside it. CompactError nests in ColumnarError,
 * and vesk_error_from_columnar turns that into a VeskError, which vesk_encode_error_from_error can
 * turn into a VeskEncodeError for exports. Callers branch on kind() first and then read the
 * payload, where the class gives access to it.
 */
#pragma once
// The engine's error kinds. Failures are values: `Result<T>` holds a T or one
// VeskError. Display texts are part of the interface (the project store reports them
// by text); Debug forms print the kind's name, then "(value)" for one unnamed value or
// " { name: value, … }" for named fields.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// Failures of the movable tree.
class VeskTreeError {
public:
    // The numbers are written out because to_code hands them on as they stand. Renumbering an
    // entry changes its code, so a new kind should take the next free number.
    enum class Kind : std::uint8_t {
        CyclicMoveError = 0,
        InvalidParent = 1,
        TreeNodeParentNotFound = 2,
        TreeNodeNotExist = 3,
        IndexOutOfBound = 4,
        FractionalIndexNotEnabled = 5,
        TreeNodeDeletedOrNotExist = 6,
    };
    // A plain cast suffices in this direction. The way back returns an optional, since a byte can
    // hold values that match no kind.
    static constexpr std::uint8_t to_code(Kind k) noexcept { return static_cast<std::uint8_t>(k); }
    static std::optional<Kind> from_code(std::uint8_t code) noexcept;

    static VeskTreeError cyclic_move() { return VeskTreeError(Kind::CyclicMoveError); }
    static VeskTreeError invalid_parent() { return VeskTreeError(Kind::InvalidParent); }
    static VeskTreeError parent_not_found(TreeID id) { return VeskTreeError(Kind::TreeNodeParentNotFound, id); }
    static VeskTreeError node_not_exist(TreeID id) { return VeskTreeError(Kind::TreeNodeNotExist, id); }
    // The length comes first here, while VeskError::out_of_bound takes the position first. Both
    // arguments are 64-bit integers, so a swap compiles silently: index_out_of_bound(3, 5) means
    // index 5 in a length of 3.
    static VeskTreeError index_out_of_bound(std::uint64_t len, std::uint64_t index) {
        VeskTreeError e(Kind::IndexOutOfBound);
        e.len_ = len;
        e.index_ = index;
        return e;
    }
    static VeskTreeError fractional_index_not_enabled() { return VeskTreeError(Kind::FractionalIndexNotEnabled); }
    static VeskTreeError deleted_or_not_exist(TreeID id) { return VeskTreeError(Kind::TreeNodeDeletedOrNotExist, id); }

    Kind kind() const noexcept { return kind_; }
    // Carries a real id for the parent-not-found, not-exist and deleted-or-not-exist kinds. The
    // other factories leave it value-initialised, so check kind() before using it.
    TreeID tree_id() const noexcept { return id_; }
    // Both len() and index() stay 0 unless the error came from index_out_of_bound, so a 0 by
    // itself says nothing about the tree.
    std::uint64_t len() const noexcept { return len_; }
    std::uint64_t index() const noexcept { return index_; }

    std::string display() const;
    std::string debug() const;

    // Compares the kind and the three data fields, so two errors of one kind about different nodes
    // are unequal. Fields a kind does not use hold the same defaults and never make a difference.
    friend bool operator==(const VeskTreeError&, const VeskTreeError&) = default;

private:
    explicit VeskTreeError(Kind k, TreeID id = {}) : kind_(k), id_(id) {}
    Kind kind_;
    TreeID id_;
    std::uint64_t len_ = 0;
    std::uint64_t index_ = 0;
};

// Pairs a kind with one variant payload. The type of the payload does not identify the kind,
// because several kinds share a string, a number or an ID.
class VeskError {
public:
    // Codes run from 0 to 38 without gaps, and code() exposes them as they are. Add new kinds at
    // the end and raise kKindCount with them.
    enum class Kind : std::uint32_t {
        UnmatchedContext = 0,
        DecodeVersionVectorError = 1,
        DecodeError = 2,
        DecodeDataCorruptionError = 3,
        DecodeChecksumMismatchError = 4,
        IncompatibleFutureEncodingError = 5,
        JsError = 6,
        LockError = 7,
        DuplicatedTransactionError = 8,
        NotFoundError = 9,
        TransactionError = 10,
        OutOfBound = 11,
        UsedOpID = 12,
        ConcurrentOpsWithSamePeerID = 13,
        TreeError = 14,
        ArgErr = 15,
        AutoCommitNotStarted = 16,
        StyleConfigMissing = 17,
        Unknown = 18,
        FrontiersNotFound = 19,
        ImportWhenInTxn = 20,
        MisuseDetachedContainer = 21,
        NotImplemented = 22,
        ReattachAttachedContainer = 23,
        EditWhenDetached = 24,
        UndoInvalidIdSpan = 25,
        UndoWithDifferentPeerId = 26,
        UndoGroupAlreadyStarted = 27,
        InvalidJsonSchema = 28,
        UTF8InUnicodeCodePoint = 29,
        UTF16InUnicodeCodePoint = 30,
        EndIndexLessThanStartIndex = 31,
        InvalidRootContainerName = 32,
        ImportUpdatesThatDependsOnOutdatedVersion = 33,
        SwitchToVersionBeforeShallowRoot = 34,
        ContainerDeleted = 35,
        InvalidPeerID = 36,
        ContainersNotFound = 37,
        ImportUnsupportedEncodingMode = 38,
    };
    // One more than the highest code, 38. Nothing here derives it from the enum, so the two must
    // be kept in step by hand.
    static constexpr std::uint32_t kKindCount = 39;
    static constexpr std::uint32_t to_code(Kind k) noexcept { return static_cast<std::uint32_t>(k); }
    static std::optional<Kind> from_code(std::uint32_t code) noexcept;
    // The kind's name, as its Debug form starts.
    static const char* kind_name(Kind k) noexcept;

    // Payloads with named fields.
    struct PeerPair {
        PeerID expected = 0;
        PeerID other = 0;  // `found` of UnmatchedContext, `actual` of UndoWithDifferentPeerId
        friend bool operator==(const PeerPair&, const PeerPair&) = default;
    };
    // `pos` is the position asked for and `len` the length it was held against, in the same order
    // as the arguments of out_of_bound.
    struct OutOfBoundInfo {
        std::uint64_t pos = 0;
        std::uint64_t len = 0;
        std::string info;
        friend bool operator==(const OutOfBoundInfo&, const OutOfBoundInfo&) = default;
    };
    struct ConcurrentOps {
        PeerID peer = 0;
        Counter last_counter = 0;
        Counter current = 0;
        friend bool operator==(const ConcurrentOps&, const ConcurrentOps&) = default;
    };
    // Used where the end lies before the start, so end - start would wrap around: with start 5 and
    // end 3 the unsigned result is close to 2^64, not -2.
    struct IndexRange {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        friend bool operator==(const IndexRange&, const IndexRange&) = default;
    };

    // Kinds without a payload.
    static VeskError of(Kind k);
    static VeskError unmatched_context(PeerID expected, PeerID found);
    // The factories defined inline here all go through with_text, so their argument comes back
    // from text().
    static VeskError decode_error(std::string text) { return with_text(Kind::DecodeError, std::move(text)); }
    static VeskError incompatible_future_encoding(std::uint64_t version);
    static VeskError js_error(std::string text) { return with_text(Kind::JsError, std::move(text)); }
    static VeskError not_found(std::string text) { return with_text(Kind::NotFoundError, std::move(text)); }
    static VeskError transaction_error(std::string text) { return with_text(Kind::TransactionError, std::move(text)); }
    // The position precedes the length, the reverse of VeskTreeError::index_out_of_bound.
    static VeskError out_of_bound(std::uint64_t pos, std::uint64_t len, std::string info);
    static VeskError used_op_id(ID id);
    static VeskError concurrent_ops_with_same_peer(PeerID peer, Counter last_counter, Counter current);
    static VeskError tree_error(VeskTreeError e);
    static VeskError arg_err(std::string text) { return with_text(Kind::ArgErr, std::move(text)); }
    static VeskError style_config_missing(InternalString key);
    static VeskError unknown(std::string text) { return with_text(Kind::Unknown, std::move(text)); }
    static VeskError frontiers_not_found(ID id);
    // The text payload is the name of the method that was called, not a full message.
    static VeskError misuse_detached_container(std::string method) {
        return with_text(Kind::MisuseDetachedContainer, std::move(method));
    }
    static VeskError not_implemented(std::string what) { return with_text(Kind::NotImplemented, std::move(what)); }
    static VeskError undo_invalid_id_span(ID id);
    static VeskError undo_with_different_peer_id(PeerID expected, PeerID actual);
    static VeskError utf8_in_unicode_code_point(std::uint64_t pos);
    static VeskError utf16_in_unicode_code_point(std::uint64_t pos);
    static VeskError end_index_less_than_start_index(std::uint64_t start, std::uint64_t end);
    static VeskError container_deleted(ContainerID container);
    static VeskError containers_not_found(std::vector<ContainerID> containers);

    Kind kind() const noexcept { return kind_; }
    // Same number as to_code(kind()), for callers that pass the error on as an integer.
    std::uint32_t code() const noexcept { return to_code(kind_); }

    // Payload access; nullptr when the kind carries another payload.
    const std::string* text() const noexcept { return std::get_if<std::string>(&payload_); }
    // The lookup goes by payload type alone, so a non-null result does not say what the number
    // means: a version, or a position in text. Read kind() first. The pointer leads into this
    // error and ends with it, or when the error is assigned over.
    const std::uint64_t* number() const noexcept { return std::get_if<std::uint64_t>(&payload_); }
    // An operation id, a frontier id and an id span error all use this payload type, so kind() has
    // to tell them apart.
    const ID* id() const noexcept { return std::get_if<ID>(&payload_); }
    // Two kinds share this pair. `expected` has one meaning in both, while `other` depends on
    // kind().
    const PeerPair* peers() const noexcept { return std::get_if<PeerPair>(&payload_); }
    const OutOfBoundInfo* out_of_bound_info() const noexcept { return std::get_if<OutOfBoundInfo>(&payload_); }
    const ConcurrentOps* concurrent_ops() const noexcept { return std::get_if<ConcurrentOps>(&payload_); }
    // Gives back the nested tree error with its own kind and fields, so a caller can branch on the
    // exact tree failure without parsing text.
    const VeskTreeError* tree() const noexcept { return std::get_if<VeskTreeError>(&payload_); }
    // InternalString is a separate alternative from std::string, so text() returns nullptr for an
    // error that holds a style key.
    const InternalString* style_key() const noexcept { return std::get_if<InternalString>(&payload_); }
    const IndexRange* index_range() const noexcept { return std::get_if<IndexRange>(&payload_); }
    // Container ids sit in the payload behind a shared_ptr to const. Copies of an error share one
    // id, and none of them can change it for the others. It is also why equality for this class is
    // not defaulted: comparing shared_ptr values compares addresses, not the ids they point to.
    const ContainerID* container() const noexcept;
    // Holds the whole list for ContainersNotFound; container() covers the single id, as the two
    // are different payload types.
    const std::vector<ContainerID>* containers() const noexcept;

    std::string display() const;
    std::string debug() const;

    // Plain content equality (texts and payloads), for tests and callers that compare.
    friend bool operator==(const VeskError& a, const VeskError& b);

private:
    using Payload = std::variant<std::monostate, std::string, std::uint64_t, ID, PeerPair, OutOfBoundInfo,
                                 ConcurrentOps, VeskTreeError, InternalString, IndexRange,
                                 std::shared_ptr<const ContainerID>,
                                 std::shared_ptr<const std::vector<ContainerID>>>;
    // Does not check that the payload suits the kind. The static functions keep the two matched,
    // so a new kind with data needs its own factory rather than a call to of().
    VeskError(Kind k, Payload p) : kind_(k), payload_(std::move(p)) {}
    // The string converts to the std::string alternative of the payload, which is the one text()
    // looks for.
    static VeskError with_text(Kind k, std::string text) { return VeskError(k, std::move(text)); }

    Kind kind_;
    Payload payload_;
};

// Fixes the error side to VeskError, so functions that fail with another error class must convert
// it before returning a Result.
template <class T>
using Result = ve_core::expected<T, VeskError>;

// Wraps the error without naming T, so the same call serves functions with different Result types,
// as in `return fail(VeskError::arg_err("..."))`. The error is taken by value and moved on.
inline ve_core::unexpected<VeskError> fail(VeskError e) { return ve_core::unexpected<VeskError>(std::move(e)); }

// The compact record encoding's own failures (carried by ColumnarError::SerializeError).
class CompactError {
public:
    // Unlike the other kinds in these classes, these have no written numbers and no to_code, so
    // treat their order as internal and do not store it.
    enum class Kind : std::uint8_t { UnexpectedEnd, BadVarint, BadBool, BadUtf8, BadTag, Custom };
    // Leaves the text empty, so use custom() for Kind::Custom; of(Kind::Custom) would compile but
    // carry no message.
    static CompactError of(Kind k) { return CompactError(k, {}); }
    static CompactError custom(std::string text) { return CompactError(Kind::Custom, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    std::string display() const;
    std::string debug() const;
    // The text takes part, so two Custom errors with different messages are unequal. Errors made
    // by of() differ by kind alone.
    friend bool operator==(const CompactError&, const CompactError&) = default;

private:
    CompactError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Failures of the columnar codec.
class ColumnarError {
public:
    // The codes are separate from those of VeskError: 2 is a columnar decode failure here and
    // DecodeError there. Never pass a code from one class to the other's from_code.
    enum class Kind : std::uint8_t {
        SerializeError = 0,
        ColumnarEncodeError = 1,
        ColumnarDecodeError = 2,
        RleEncodeError = 3,
        RleDecodeError = 4,
        InvalidStrategy = 5,
        IOError = 6,
        OverflowError = 7,
        Unknown = 8,
    };
    static constexpr std::uint8_t to_code(Kind k) noexcept { return static_cast<std::uint8_t>(k); }
    static std::optional<Kind> from_code(std::uint8_t code) noexcept;

    // Keeps the compact error whole as the payload instead of flattening it to text, so its kind
    // is not lost on the way up.
    static ColumnarError serialize(CompactError e) { return ColumnarError(Kind::SerializeError, std::move(e)); }
    static ColumnarError columnar_encode(std::string t) { return ColumnarError(Kind::ColumnarEncodeError, std::move(t)); }
    static ColumnarError columnar_decode(std::string t) { return ColumnarError(Kind::ColumnarDecodeError, std::move(t)); }
    static ColumnarError rle_encode(std::string t) { return ColumnarError(Kind::RleEncodeError, std::move(t)); }
    static ColumnarError rle_decode(std::string t) { return ColumnarError(Kind::RleDecodeError, std::move(t)); }
    // Widened to 64 bits because that is the only integer type the payload has; a code of 7 is
    // stored as the number 7.
    static ColumnarError invalid_strategy(std::uint8_t code) {
        return ColumnarError(Kind::InvalidStrategy, std::uint64_t{code});
    }
    // An input/output failure, carried by its message.
    static ColumnarError io(std::string message) { return ColumnarError(Kind::IOError, std::move(message)); }
    // Overflow and unknown failures carry the empty alternative, std::monostate, so their kind is
    // all they say.
    static ColumnarError overflow() { return ColumnarError(Kind::OverflowError, std::monostate{}); }
    static ColumnarError unknown() { return ColumnarError(Kind::Unknown, std::monostate{}); }

    // The payload has no accessors in this class, so callers can branch on the kind but get at the
    // details through the texts.
    Kind kind() const noexcept { return kind_; }
    std::string display() const;
    std::string debug() const;
    // Can be defaulted because the payload holds its data by value: std::variant compares the
    // active alternative first and then the contents.
    friend bool operator==(const ColumnarError&, const ColumnarError&) = default;

private:
    using Payload = std::variant<std::monostate, std::string, std::uint64_t, CompactError>;
    ColumnarError(Kind k, Payload p) : kind_(k), payload_(std::move(p)) {}
    Kind kind_;
    Payload payload_;
};

// Failures of exporting a document.
class VeskEncodeError {
public:
    // Numbered from 0 to 4, but the class has no to_code or from_code, and the numbers differ from
    // VeskError's: DecodeError is 4 here and 2 there.
    enum class Kind : std::uint8_t {
        FrontiersNotFound = 0,
        ShallowSnapshotIncompatibleWithOldFormat = 1,
        UnknownContainer = 2,
        InternalError = 3,
        // Stored or received bytes that the export had to read did not decode; the
        // text is the decode error's own.
        DecodeError = 4,
    };
    // Takes text, whereas the VeskError factory of the same name takes an ID, so an ID must be
    // turned into text before it gets here.
    static VeskEncodeError frontiers_not_found(std::string text) {
        return VeskEncodeError(Kind::FrontiersNotFound, std::move(text));
    }
    // The empty braces give an empty string, so text() is empty for this kind and for
    // UnknownContainer.
    static VeskEncodeError shallow_incompatible() {
        return VeskEncodeError(Kind::ShallowSnapshotIncompatibleWithOldFormat, {});
    }
    static VeskEncodeError unknown_container() { return VeskEncodeError(Kind::UnknownContainer, {}); }
    static VeskEncodeError internal(std::string text) { return VeskEncodeError(Kind::InternalError, std::move(text)); }
    static VeskEncodeError decode_error(std::string text) { return VeskEncodeError(Kind::DecodeError, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // Returns a reference, not a pointer as in VeskError, so there is no null to test; a kind
    // without a message gives an empty string. The reference is good for as long as the error
    // lives.
    const std::string& text() const noexcept { return text_; }
    std::string display() const;
    std::string debug() const;
    friend bool operator==(const VeskEncodeError&, const VeskEncodeError&) = default;

private:
    VeskEncodeError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Columnar decode, RLE and overflow failures become DecodeError("Failed to decode
// Columnar: …"); every other kind becomes Unknown with the columnar text.
VeskError vesk_error_from_columnar(ColumnarError e);
// NotFoundError(t) → FrontiersNotFound(t); FrontiersNotFound(id) → FrontiersNotFound(id
// text); DecodeError and DecodeDataCorruptionError → DecodeError(display text), as damage
// an import let in is no fault of the engine; Unknown(t) → InternalError(t); anything
// else → InternalError(display text).
VeskEncodeError vesk_encode_error_from_error(VeskError e);

// Names of the export header's encoding modes as decode failures quote them:
// 1 OutdatedRle, 2 OutdatedSnapshot, 3 FastSnapshot, 4 FastUpdates, 255 Auto;
// any other code prints as Unknown(n).
std::string encode_mode_name(std::uint16_t mode);

// Free functions in the same namespace as the types, so an unqualified call finds them through its
// argument. Every error class has this pair, one for the display text and one for the Debug form.
inline std::string to_string(const VeskError& e) { return e.display(); }
inline std::string debug_string(const VeskError& e) { return e.debug(); }
inline std::string to_string(const VeskTreeError& e) { return e.display(); }
inline std::string debug_string(const VeskTreeError& e) { return e.debug(); }
inline std::string to_string(const VeskEncodeError& e) { return e.display(); }
inline std::string debug_string(const VeskEncodeError& e) { return e.debug(); }
inline std::string to_string(const ColumnarError& e) { return e.display(); }
inline std::string debug_string(const ColumnarError& e) { return e.debug(); }
inline std::string to_string(const CompactError& e) { return e.display(); }
inline std::string debug_string(const CompactError& e) { return e.debug(); }

}  // namespace vesk

// Placed after the namespace closes and with full type names, as container_type.hpp does for its
// type. An error class added above needs an entry here too if it is to be formatted the same way.
VESK_FORMATTER(vesk::VeskError);
VESK_FORMATTER(vesk::VeskTreeError);
VESK_FORMATTER(vesk::VeskEncodeError);
VESK_FORMATTER(vesk::ColumnarError);
VESK_FORMATTER(vesk::CompactError);
