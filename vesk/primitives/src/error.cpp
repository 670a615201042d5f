/*
 * Builds the library's error values and turns them into text. Each error has a kind and, for some
 * kinds, a payload; the factories pair the two, and display and debug then switch on the kind and
 * read the payload it implies. display gives a readable sentence, debug a compact form with the
 * kind's name and its fields. The conversions turn columnar errors into general ones, and general
 * ones into encoding errors, carrying the data along as text. Adding a kind means updating the
 * name table, both texts and the code range together.
 */
#include "vesk/primitives/error.hpp"

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"

namespace vesk {

using ve_core::debug_quote;

// --- VeskTreeError ---

std::optional<VeskTreeError::Kind> VeskTreeError::from_code(std::uint8_t code) noexcept {
    // The seven kinds take codes 0 to 6, so the bound has to rise with each kind added; code 7
    // gives nullopt instead of an invalid enum value.
    if (code > 6) return std::nullopt;
    return static_cast<Kind>(code);
}

// Only the fields that the kind uses are read: id_ for the kinds about one node, index_ and len_
// for IndexOutOfBound.
std::string VeskTreeError::display() const {
    switch (kind_) {
        case Kind::CyclicMoveError: return "`Cycle move` occurs when moving tree nodes.";
        case Kind::InvalidParent: return "The provided parent id is invalid";
        case Kind::TreeNodeParentNotFound:
            return fmt::format("The parent of tree node is not found {}", debug_string(id_));
        case Kind::TreeNodeNotExist: return fmt::format("TreeID {} doesn't exist", debug_string(id_));
        case Kind::IndexOutOfBound:
            // Index 5 with 3 children reads "The index(5) should be <= the length of children
            // (3)"; debug prints the same two values with len first.
            return fmt::format("The index({}) should be <= the length of children ({})", index_, len_);
        case Kind::FractionalIndexNotEnabled:
            return "Fractional index is not enabled, you should enable it first by "
                   "`VeskTree::set_enable_fractional_index`";
        case Kind::TreeNodeDeletedOrNotExist:
            return fmt::format("TreeID {} is deleted or does not exist", debug_string(id_));
    }
    // Reached only if kind_ holds no listed value. The switch has no default, so compilers that
    // check enum switches can point out a kind without a message.
    return {};
}

// Names the kind as the enum spells it, with its data in brackets or braces, so unlike display the
// result can be matched to the code.
std::string VeskTreeError::debug() const {
    switch (kind_) {
        case Kind::CyclicMoveError: return "CyclicMoveError";
        case Kind::InvalidParent: return "InvalidParent";
        case Kind::TreeNodeParentNotFound: return fmt::format("TreeNodeParentNotFound({})", debug_string(id_));
        case Kind::TreeNodeNotExist: return fmt::format("TreeNodeNotExist({})", debug_string(id_));
        case Kind::IndexOutOfBound: return fmt::format("IndexOutOfBound {{ len: {}, index: {} }}", len_, index_);
        case Kind::FractionalIndexNotEnabled: return "FractionalIndexNotEnabled";
        case Kind::TreeNodeDeletedOrNotExist: return fmt::format("TreeNodeDeletedOrNotExist({})", debug_string(id_));
    }
    return {};
}

// --- VeskError ---

std::optional<VeskError::Kind> VeskError::from_code(std::uint32_t code) noexcept {
    // Unlike the fixed bound for tree errors, this one follows kKindCount, which must equal the
    // number of kinds or a valid code would be refused.
    if (code >= kKindCount) return std::nullopt;
    return static_cast<Kind>(code);
}

// Names are string literals, so the pointer stays valid for the whole program. debug starts from
// them, so changing one changes the debug text.
const char* VeskError::kind_name(Kind k) noexcept {
    switch (k) {
        case Kind::UnmatchedContext: return "UnmatchedContext";
        case Kind::DecodeVersionVectorError: return "DecodeVersionVectorError";
        case Kind::DecodeError: return "DecodeError";
        case Kind::DecodeDataCorruptionError: return "DecodeDataCorruptionError";
        case Kind::DecodeChecksumMismatchError: return "DecodeChecksumMismatchError";
        case Kind::IncompatibleFutureEncodingError: return "IncompatibleFutureEncodingError";
        case Kind::JsError: return "JsError";
        case Kind::LockError: return "LockError";
        case Kind::DuplicatedTransactionError: return "DuplicatedTransactionError";
        case Kind::NotFoundError: return "NotFoundError";
        case Kind::TransactionError: return "TransactionError";
        case Kind::OutOfBound: return "OutOfBound";
        case Kind::UsedOpID: return "UsedOpID";
        case Kind::ConcurrentOpsWithSamePeerID: return "ConcurrentOpsWithSamePeerID";
        case Kind::TreeError: return "TreeError";
        case Kind::ArgErr: return "ArgErr";
        case Kind::AutoCommitNotStarted: return "AutoCommitNotStarted";
        case Kind::StyleConfigMissing: return "StyleConfigMissing";
        case Kind::Unknown: return "Unknown";
        case Kind::FrontiersNotFound: return "FrontiersNotFound";
        case Kind::ImportWhenInTxn: return "ImportWhenInTxn";
        case Kind::MisuseDetachedContainer: return "MisuseDetachedContainer";
        case Kind::NotImplemented: return "NotImplemented";
        case Kind::ReattachAttachedContainer: return "ReattachAttachedContainer";
        case Kind::EditWhenDetached: return "EditWhenDetached";
        case Kind::UndoInvalidIdSpan: return "UndoInvalidIdSpan";
        case Kind::UndoWithDifferentPeerId: return "UndoWithDifferentPeerId";
        case Kind::UndoGroupAlreadyStarted: return "UndoGroupAlreadyStarted";
        case Kind::InvalidJsonSchema: return "InvalidJsonSchema";
        case Kind::UTF8InUnicodeCodePoint: return "UTF8InUnicodeCodePoint";
        case Kind::UTF16InUnicodeCodePoint: return "UTF16InUnicodeCodePoint";
        case Kind::EndIndexLessThanStartIndex: return "EndIndexLessThanStartIndex";
        case Kind::InvalidRootContainerName: return "InvalidRootContainerName";
        case Kind::ImportUpdatesThatDependsOnOutdatedVersion: return "ImportUpdatesThatDependsOnOutdatedVersion";
        case Kind::SwitchToVersionBeforeShallowRoot: return "SwitchToVersionBeforeShallowRoot";
        case Kind::ContainerDeleted: return "ContainerDeleted";
        case Kind::InvalidPeerID: return "InvalidPeerID";
        case Kind::ContainersNotFound: return "ContainersNotFound";
        case Kind::ImportUnsupportedEncodingMode: return "ImportUnsupportedEncodingMode";
    }
    // A value outside the enum shares the name of the Unknown kind.
    return "Unknown";
}

// For kinds that need no data. Kinds such as OutOfBound or UsedOpID need their own factory,
// because display and debug dereference their payload without checking that it is there.
VeskError VeskError::of(Kind k) { return VeskError(k, std::monostate{}); }

VeskError VeskError::unmatched_context(PeerID expected, PeerID found) {
    // The found peer goes into the pair's field called other; UndoWithDifferentPeerId reuses the
    // same pair for its actual peer.
    return VeskError(Kind::UnmatchedContext, PeerPair{expected, found});
}
VeskError VeskError::incompatible_future_encoding(std::uint64_t version) {
    // The version shares the plain number payload with the UTF-8 and UTF-16 position errors, so
    // only the kind says what the number means.
    return VeskError(Kind::IncompatibleFutureEncodingError, version);
}
VeskError VeskError::out_of_bound(std::uint64_t pos, std::uint64_t len, std::string info) {
    return VeskError(Kind::OutOfBound, OutOfBoundInfo{pos, len, std::move(info)});
}
VeskError VeskError::used_op_id(ID id) { return VeskError(Kind::UsedOpID, id); }
VeskError VeskError::concurrent_ops_with_same_peer(PeerID peer, Counter last_counter, Counter current) {
    return VeskError(Kind::ConcurrentOpsWithSamePeerID, ConcurrentOps{peer, last_counter, current});
}
VeskError VeskError::tree_error(VeskTreeError e) { return VeskError(Kind::TreeError, e); }
VeskError VeskError::style_config_missing(InternalString key) {
    return VeskError(Kind::StyleConfigMissing, std::move(key));
}
VeskError VeskError::frontiers_not_found(ID id) { return VeskError(Kind::FrontiersNotFound, id); }
VeskError VeskError::undo_invalid_id_span(ID id) { return VeskError(Kind::UndoInvalidIdSpan, id); }
VeskError VeskError::undo_with_different_peer_id(PeerID expected, PeerID actual) {
    return VeskError(Kind::UndoWithDifferentPeerId, PeerPair{expected, actual});
}
VeskError VeskError::utf8_in_unicode_code_point(std::uint64_t pos) {
    return VeskError(Kind::UTF8InUnicodeCodePoint, pos);
}
VeskError VeskError::utf16_in_unicode_code_point(std::uint64_t pos) {
    return VeskError(Kind::UTF16InUnicodeCodePoint, pos);
}
VeskError VeskError::end_index_less_than_start_index(std::uint64_t start, std::uint64_t end) {
    return VeskError(Kind::EndIndexLessThanStartIndex, IndexRange{start, end});
}
VeskError VeskError::container_deleted(ContainerID container) {
    // Held through a shared pointer to const, so copies of the error share one id and cannot
    // change it through the payload. Equality has to look through the pointer for the same reason.
    return VeskError(Kind::ContainerDeleted, std::make_shared<const ContainerID>(std::move(container)));
}
VeskError VeskError::containers_not_found(std::vector<ContainerID> containers) {
    // The list is shared like a single id, yet has its own payload type, so container() gives null
    // for this error and containers() gives the list.
    return VeskError(Kind::ContainersNotFound,
                     std::make_shared<const std::vector<ContainerID>>(std::move(containers)));
}

// get_if gives null when the payload is of another type, so this can be asked of an error of any
// kind. The pointer is borrowed and lasts only while some copy of the payload lives.
const ContainerID* VeskError::container() const noexcept {
    const auto* p = std::get_if<std::shared_ptr<const ContainerID>>(&payload_);
    return p != nullptr ? p->get() : nullptr;
}

const std::vector<ContainerID>* VeskError::containers() const noexcept {
    const auto* p = std::get_if<std::shared_ptr<const std::vector<ContainerID>>>(&payload_);
    return p != nullptr ? p->get() : nullptr;
}

// Kinds are compared first, then payloads. Container payloads need their own steps because
// comparing shared pointers compares addresses: two errors built separately for the same id would
// come out unequal.
bool operator==(const VeskError& a, const VeskError& b) {
    if (a.kind_ != b.kind_) return false;
    // Entered if either side has a container; both need one before the values are compared, which
    // also keeps a null from being dereferenced.
    if (a.container() != nullptr || b.container() != nullptr) {
        return a.container() != nullptr && b.container() != nullptr && *a.container() == *b.container();
    }
    if (a.containers() != nullptr || b.containers() != nullptr) {
        return a.containers() != nullptr && b.containers() != nullptr && *a.containers() == *b.containers();
    }
    // The other payloads compare directly; the variant's own test first checks that both sides
    // hold the same alternative.
    return a.payload_ == b.payload_;
}

namespace {

// An error made without text gives an empty string here, so display still works, as in "Decode
// error: ()".
std::string text_of(const VeskError& e) { return e.text() != nullptr ? *e.text() : std::string(); }

}  // namespace

// Each case reads the payload that the matching factory stored, so a kind must not be paired with
// another payload type.
std::string VeskError::display() const {
    switch (kind_) {
        case Kind::UnmatchedContext:
            // The found peer comes first: with expected 1 and found 2 this reads client_id(2)
            // against the container's client_id(1).
            return fmt::format("Context's client_id({}) does not match Container's client_id({})", peers()->other,
                               peers()->expected);
        case Kind::DecodeVersionVectorError:
            return "Decode error: Version vector error. Please provide correct version.";
        case Kind::DecodeError: return fmt::format("Decode error: ({})", text_of(*this));
        case Kind::DecodeDataCorruptionError:
            return "Decode error: The data is either corrupted or originates from an older version that is "
                   "incompatible due to a breaking change.";
        case Kind::DecodeChecksumMismatchError: return "Decode error: Checksum mismatch. The data is corrupted.";
        case Kind::IncompatibleFutureEncodingError:
            return fmt::format(
                "Decode error: Encoding version \"{}\" is incompatible. Vesk's encoding is backward compatible but "
                "not forward compatible. Please upgrade the version of Vesk to support this version of the "
                "exported data.",
                *number());
        case Kind::JsError: return fmt::format("Js error ({})", text_of(*this));
        case Kind::LockError: return "Cannot get lock or the lock is poisoned";
        case Kind::DuplicatedTransactionError: return "Each AppState can only have one transaction at a time";
        case Kind::NotFoundError: return fmt::format("Cannot find ({})", text_of(*this));
        case Kind::TransactionError: return fmt::format("Transaction error ({})", text_of(*this));
        case Kind::OutOfBound: {
            const auto* o = out_of_bound_info();
            return fmt::format("Index out of bound. The given pos is {}, but the length is {}. {}", o->pos, o->len,
                               o->info);
        }
        case Kind::UsedOpID:
            return fmt::format(
                "Every op id should be unique. ID {} has been used. You should use a new PeerID to edit the "
                "content. ",
                to_string(*id()));
        case Kind::ConcurrentOpsWithSamePeerID: {
            const auto* c = concurrent_ops();
            return fmt::format(
                "Concurrent ops with the same peer id is not allowed. PeerID: {}, LastCounter: {}, "
                "CurrentCounter: {}",
                c->peer, c->last_counter, c->current);
        }
        // The nested error supplies the rest, so a bad parent reads "Movable Tree Error: The
        // provided parent id is invalid".
        case Kind::TreeError: return fmt::format("Movable Tree Error: {}", tree()->display());
        case Kind::ArgErr: return fmt::format("Invalid argument ({})", text_of(*this));
        case Kind::AutoCommitNotStarted:
            return "Auto commit has not started. The doc is readonly when detached and detached editing is not "
                   "enabled.";
        case Kind::StyleConfigMissing:
            return fmt::format(
                "Style configuration missing for \"({})\". Please provide the style configuration using "
                "`configTextStyle` on your Vesk doc.",
                debug_string(*style_key()));
        case Kind::Unknown: return fmt::format("Unknown Error ({})", text_of(*this));
        // Two kinds share a message because both carry just an ID; debug still tells them apart by
        // name.
        case Kind::FrontiersNotFound:
        case Kind::UndoInvalidIdSpan:
            return fmt::format("The given ID ({}) is not contained by the doc", to_string(*id()));
        case Kind::ImportWhenInTxn: return "Cannot import when the doc is in a transaction";
        case Kind::MisuseDetachedContainer:
            // The text payload is the name of the refused method here, not a message.
            return fmt::format(
                "The given method ({}) is not allowed when the container is detached. You should insert the "
                "container to the doc first.",
                text_of(*this));
        case Kind::NotImplemented: return fmt::format("Not implemented: {}", text_of(*this));
        case Kind::ReattachAttachedContainer: return "Reattach a container that is already attached";
        case Kind::EditWhenDetached: return "Edit is not allowed when the doc is in the detached mode.";
        case Kind::UndoWithDifferentPeerId:
            return fmt::format("PeerID cannot be changed. Expected: {}, Actual: {}", peers()->expected,
                               peers()->other);
        case Kind::UndoGroupAlreadyStarted: return "There is already an active undo group, call `group_end` first";
        case Kind::InvalidJsonSchema: return "There is no active undo group, call `group_start` first";
        case Kind::UTF8InUnicodeCodePoint:
            return "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode";
        case Kind::UTF16InUnicodeCodePoint:
            return "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode";
        case Kind::EndIndexLessThanStartIndex: return "The end index cannot be less than the start index";
        case Kind::InvalidRootContainerName: return "Invalid root container name! Don't include '/' or '\\0'";
        case Kind::ImportUpdatesThatDependsOnOutdatedVersion:
            return "Import Failed: The dependencies of the importing updates are not included in the shallow "
                   "history of the doc.";
        case Kind::SwitchToVersionBeforeShallowRoot:
            return "You cannot switch a document to a version before the shallow history's start version.";
        case Kind::ContainerDeleted:
            // Uses the cid: form from to_string, while debug shows the Root or Normal form.
            return fmt::format("The container {} is deleted. You cannot apply the op on a deleted container.",
                               to_string(*container()));
        case Kind::InvalidPeerID:
            return "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value";
        case Kind::ContainersNotFound:
            // The list prints in square brackets with each id in its debug form, separated by
            // commas.
            return fmt::format("The containers {} are not found in the doc", debug_string(*containers()));
        case Kind::ImportUnsupportedEncodingMode: return "Import failed: Deprecated encoding mode";
    }
    return {};
}

// Starts from kind_name and appends the payload: in round brackets for a bare value, in braces
// where the fields are labelled.
std::string VeskError::debug() const {
    const char* name = kind_name(kind_);
    switch (kind_) {
        case Kind::UnmatchedContext:
            return fmt::format("{} {{ expected: {}, found: {} }}", name, peers()->expected, peers()->other);
        // These kinds carry one text, so they share a form; quoting shows where the text starts
        // and ends, even if it is empty.
        case Kind::DecodeError:
        case Kind::JsError:
        case Kind::NotFoundError:
        case Kind::TransactionError:
        case Kind::ArgErr:
        case Kind::Unknown:
        case Kind::NotImplemented:
            return fmt::format("{}({})", name, debug_quote(text_of(*this)));
        case Kind::IncompatibleFutureEncodingError: return fmt::format("{}({})", name, *number());
        case Kind::OutOfBound: {
            const auto* o = out_of_bound_info();
            return fmt::format("{} {{ pos: {}, len: {}, info: {} }}", name, o->pos, o->len, debug_quote(o->info));
        }
        case Kind::UsedOpID: return fmt::format("{} {{ id: {} }}", name, debug_string(*id()));
        case Kind::ConcurrentOpsWithSamePeerID: {
            const auto* c = concurrent_ops();
            return fmt::format("{} {{ peer: {}, last_counter: {}, current: {} }}", name, c->peer, c->last_counter,
                               c->current);
        }
        case Kind::TreeError: return fmt::format("{}({})", name, tree()->debug());
        case Kind::StyleConfigMissing: return fmt::format("{}({})", name, debug_string(*style_key()));
        case Kind::FrontiersNotFound:
        case Kind::UndoInvalidIdSpan: return fmt::format("{}({})", name, debug_string(*id()));
        case Kind::MisuseDetachedContainer:
            return fmt::format("{} {{ method: {} }}", name, debug_quote(text_of(*this)));
        case Kind::UndoWithDifferentPeerId:
            return fmt::format("{} {{ expected: {}, actual: {} }}", name, peers()->expected, peers()->other);
        case Kind::UTF8InUnicodeCodePoint:
        case Kind::UTF16InUnicodeCodePoint: return fmt::format("{} {{ pos: {} }}", name, *number());
        case Kind::EndIndexLessThanStartIndex:
            return fmt::format("{} {{ start: {}, end: {} }}", name, index_range()->start, index_range()->end);
        case Kind::ContainerDeleted: return fmt::format("{} {{ container: {} }}", name, debug_string(*container()));
        case Kind::ContainersNotFound:
            return fmt::format("{} {{ containers: {} }}", name, debug_string(*containers()));
        // Kinds without data end here with only their name. A new kind that has data would also
        // land here, with no missing-case hint from the compiler, until it gets a case.
        default: return name;
    }
}

// --- CompactError, ColumnarError, VeskEncodeError ---

std::string CompactError::display() const {
    // Only Custom has its own text, passed through unchanged; the rest have fixed messages.
    switch (kind_) {
        case Kind::UnexpectedEnd: return "unexpected end of input";
        case Kind::BadVarint: return "malformed variable-length integer";
        case Kind::BadBool: return "invalid boolean byte";
        case Kind::BadUtf8: return "invalid UTF-8 string";
        case Kind::BadTag: return "unknown variant index";
        case Kind::Custom: return text_;
    }
    return {};
}

std::string CompactError::debug() const {
    switch (kind_) {
        case Kind::UnexpectedEnd: return "UnexpectedEnd";
        case Kind::BadVarint: return "BadVarint";
        case Kind::BadBool: return "BadBool";
        case Kind::BadUtf8: return "BadUtf8";
        case Kind::BadTag: return "BadTag";
        // Quoted here so that custom text can't be mistaken for a kind name.
        case Kind::Custom: return fmt::format("Custom({})", debug_quote(text_));
    }
    return {};
}

std::optional<ColumnarError::Kind> ColumnarError::from_code(std::uint8_t code) noexcept {
    // Codes 0 to 8 stand for the nine kinds in the switch below, and 9 or more is refused. Only
    // the kind comes back; a payload has to be supplied separately.
    if (code > 8) return std::nullopt;
    return static_cast<Kind>(code);
}

std::string ColumnarError::display() const {
    // A lambda, so the string is fetched only in the cases that call it. Fetching it up front
    // would throw bad_variant_access for InvalidStrategy, which holds a number, or SerializeError,
    // which holds a nested error.
    auto text = [this] { return std::get<std::string>(payload_); };
    switch (kind_) {
        case Kind::SerializeError:
            return fmt::format("Compact error: {}", std::get<CompactError>(payload_).display());
        case Kind::ColumnarEncodeError: return fmt::format("`{}` during columnar encoding", text());
        case Kind::ColumnarDecodeError: return fmt::format("`{}` during columnar decoding", text());
        case Kind::RleEncodeError: return fmt::format("`{}` during rle encoding", text());
        case Kind::RleDecodeError: return fmt::format("`{}` during rle decoding", text());
        case Kind::InvalidStrategy:
            return fmt::format("invalid strategy code `{}`", std::get<std::uint64_t>(payload_));
        case Kind::IOError: return fmt::format("io error: {}", text());
        case Kind::OverflowError: return "overflow error";
        case Kind::Unknown: return "unknown data store error";
    }
    return {};
}

std::string ColumnarError::debug() const {
    // Also run on demand, since only some kinds hold a string.
    auto quoted = [this] { return debug_quote(std::get<std::string>(payload_)); };
    switch (kind_) {
        case Kind::SerializeError:
            return fmt::format("SerializeError({})", std::get<CompactError>(payload_).debug());
        case Kind::ColumnarEncodeError: return fmt::format("ColumnarEncodeError({})", quoted());
        case Kind::ColumnarDecodeError: return fmt::format("ColumnarDecodeError({})", quoted());
        case Kind::RleEncodeError: return fmt::format("RleEncodeError({})", quoted());
        case Kind::RleDecodeError: return fmt::format("RleDecodeError({})", quoted());
        case Kind::InvalidStrategy: return fmt::format("InvalidStrategy({})", std::get<std::uint64_t>(payload_));
        case Kind::IOError: return fmt::format("IOError({})", quoted());
        case Kind::OverflowError: return "OverflowError";
        case Kind::Unknown: return "Unknown";
    }
    return {};
}

// text_ matters for three of the kinds; the other two ignore it.
std::string VeskEncodeError::display() const {
    switch (kind_) {
        case Kind::FrontiersNotFound: return fmt::format("Frontiers not found: {}", text_);
        case Kind::ShallowSnapshotIncompatibleWithOldFormat:
            return "Shallow snapshot is incompatible with the old format";
        case Kind::UnknownContainer: return "Unknown container";
        case Kind::InternalError: return fmt::format("Internal error: {}", text_);
        // No prefix is added here; the conversion from a general error passes in a text that
        // already begins with "Decode error:".
        case Kind::DecodeError: return text_;
    }
    return {};
}

std::string VeskEncodeError::debug() const {
    switch (kind_) {
        case Kind::FrontiersNotFound: return fmt::format("FrontiersNotFound({})", debug_quote(text_));
        case Kind::ShallowSnapshotIncompatibleWithOldFormat: return "ShallowSnapshotIncompatibleWithOldFormat";
        case Kind::UnknownContainer: return "UnknownContainer";
        case Kind::InternalError: return fmt::format("InternalError({})", debug_quote(text_));
        case Kind::DecodeError: return fmt::format("DecodeError({})", debug_quote(text_));
    }
    return {};
}

// --- conversions ---

VeskError vesk_error_from_columnar(ColumnarError e) {
    // The listed kinds become decode errors and the rest unknown errors. Either way the payload is
    // flattened to text, so the columnar kind can't be read back as a value afterwards.
    switch (e.kind()) {
        case ColumnarError::Kind::ColumnarDecodeError:
        case ColumnarError::Kind::RleEncodeError:
        case ColumnarError::Kind::RleDecodeError:
        case ColumnarError::Kind::OverflowError:
            // The wrapped display text follows the prefix, so an OverflowError gives "Failed to
            // decode Columnar: overflow error".
            return VeskError::decode_error(fmt::format("Failed to decode Columnar: {}", e.display()));
        // No prefix is added for these, so the text is just the columnar message, such as "unknown
        // data store error".
        default: return VeskError::unknown(e.display());
    }
}

// Narrows the many general kinds to a few encoding kinds. FrontiersNotFound keeps its id only as
// text.
VeskEncodeError vesk_encode_error_from_error(VeskError e) {
    switch (e.kind()) {
        // Needs an error that has text, since the pointer is dereferenced directly instead of
        // through text_of.
        case VeskError::Kind::NotFoundError: return VeskEncodeError::frontiers_not_found(*e.text());
        case VeskError::Kind::FrontiersNotFound: return VeskEncodeError::frontiers_not_found(to_string(*e.id()));
        case VeskError::Kind::DecodeError:
        // display already holds the full sentence, so a decode error with text x shows as "Decode
        // error: (x)" both before and after the change of type.
        case VeskError::Kind::DecodeDataCorruptionError: return VeskEncodeError::decode_error(e.display());
        // The raw text is passed, since display would lead to "Internal error: Unknown Error (x)"
        // in place of "Internal error: x".
        case VeskError::Kind::Unknown: return VeskEncodeError::internal(*e.text());
        // Kinds with no case of their own keep their message: LockError becomes "Internal error:
        // Cannot get lock or the lock is poisoned".
        default: return VeskEncodeError::internal(e.display());
    }
}

// Accepts any 16-bit number: 255 lies apart from the run 1 to 4, and other values, 0 included,
// come out as Unknown with the number, so no input fails.
std::string encode_mode_name(std::uint16_t mode) {
    switch (mode) {
        case 1: return "OutdatedRle";
        case 2: return "OutdatedSnapshot";
        case 3: return "FastSnapshot";
        case 4: return "FastUpdates";
        case 255: return "Auto";
        default: return fmt::format("Unknown({})", mode);
    }
}

}  // namespace vesk
