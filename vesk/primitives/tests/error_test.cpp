/*
 * Pins the numeric codes, display texts and debug forms of several error types, and the
 * conversions between them. Most checks are tables: a row holds an error beside its expected
 * texts, and a loop compares them and maps codes to kinds and back. Errors flow in one direction,
 * from compact to columnar to VeskError, and from VeskError to VeskEncodeError, and the conversion
 * tests fix which kind and text survive each step. Texts are compared in full, so a changed space
 * or quote is a failure.
 */
#include "vesk/primitives/error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <vector>

namespace vesk {
namespace {

using K = VeskError::Kind;

// A row has no code field, because its position in the table is the expected code. Display is the
// readable sentence; debug is the kind's name with its fields.
struct ErrorRow {
    VeskError error;
    const char* display;
    const char* debug;
};

// Builds one error per kind in the order of the codes: unmatched_context is 0, decode_error is 2
// and the unsupported encoding mode is 38. A row put in the wrong place shifts its neighbours, and
// their code checks fail too. Kinds without data are made with of(), the others with a factory
// that takes their fields.
std::vector<ErrorRow> every_kind() {
    // These ids differ only in their counter, so the containers_not_found row shows that both are
    // printed, in the order given.
    const auto map0 = ContainerID::normal(1, 0, ContainerType::Map);
    const auto map3 = ContainerID::normal(1, 3, ContainerType::Map);
    // ID{12, 7} holds the peer first but prints as 7@12, counter first. The out_of_bound row has
    // an empty info string, so its display text ends in a space that must be kept. Strings inside
    // a debug form are quoted, while numbers and ids are not.
    return {
        {VeskError::unmatched_context(1, 2), "Context's client_id(2) does not match Container's client_id(1)",
         "UnmatchedContext { expected: 1, found: 2 }"},
        {VeskError::of(K::DecodeVersionVectorError),
         "Decode error: Version vector error. Please provide correct version.", "DecodeVersionVectorError"},
        {VeskError::decode_error("x"), "Decode error: (x)", "DecodeError(\"x\")"},
        {VeskError::of(K::DecodeDataCorruptionError),
         "Decode error: The data is either corrupted or originates from an older version that is incompatible "
         "due to a breaking change.",
         "DecodeDataCorruptionError"},
        {VeskError::of(K::DecodeChecksumMismatchError), "Decode error: Checksum mismatch. The data is corrupted.",
         "DecodeChecksumMismatchError"},
        {VeskError::incompatible_future_encoding(5),
         "Decode error: Encoding version \"5\" is incompatible. Vesk's encoding is backward compatible but not "
         "forward compatible. Please upgrade the version of Vesk to support this version of the exported data.",
         "IncompatibleFutureEncodingError(5)"},
        {VeskError::js_error("j"), "Js error (j)", "JsError(\"j\")"},
        {VeskError::of(K::LockError), "Cannot get lock or the lock is poisoned", "LockError"},
        {VeskError::of(K::DuplicatedTransactionError), "Each AppState can only have one transaction at a time",
         "DuplicatedTransactionError"},
        {VeskError::not_found("n"), "Cannot find (n)", "NotFoundError(\"n\")"},
        {VeskError::transaction_error("t"), "Transaction error (t)", "TransactionError(\"t\")"},
        {VeskError::out_of_bound(5, 3, ""), "Index out of bound. The given pos is 5, but the length is 3. ",
         "OutOfBound { pos: 5, len: 3, info: \"\" }"},
        {VeskError::used_op_id(ID{12, 7}),
         "Every op id should be unique. ID 7@12 has been used. You should use a new PeerID to edit the content. ",
         "UsedOpID { id: 7@12 }"},
        {VeskError::concurrent_ops_with_same_peer(7, -1, 4),
         "Concurrent ops with the same peer id is not allowed. PeerID: 7, LastCounter: -1, CurrentCounter: 4",
         "ConcurrentOpsWithSamePeerID { peer: 7, last_counter: -1, current: 4 }"},
        {VeskError::tree_error(VeskTreeError::index_out_of_bound(2, 5)),
         "Movable Tree Error: The index(5) should be <= the length of children (2)",
         "TreeError(IndexOutOfBound { len: 2, index: 5 })"},
        {VeskError::arg_err("a"), "Invalid argument (a)", "ArgErr(\"a\")"},
        {VeskError::of(K::AutoCommitNotStarted),
         "Auto commit has not started. The doc is readonly when detached and detached editing is not enabled.",
         "AutoCommitNotStarted"},
        {VeskError::style_config_missing("bold"),
         "Style configuration missing for \"(InternalString(\"bold\"))\". Please provide the style configuration "
         "using `configTextStyle` on your Vesk doc.",
         "StyleConfigMissing(InternalString(\"bold\"))"},
        {VeskError::unknown("invalid strategy code `9`"), "Unknown Error (invalid strategy code `9`)",
         "Unknown(\"invalid strategy code `9`\")"},
        {VeskError::frontiers_not_found(ID{12, 7}), "The given ID (7@12) is not contained by the doc",
         "FrontiersNotFound(7@12)"},
        {VeskError::of(K::ImportWhenInTxn), "Cannot import when the doc is in a transaction", "ImportWhenInTxn"},
        {VeskError::misuse_detached_container("inner_state"),
         "The given method (inner_state) is not allowed when the container is detached. You should insert the "
         "container to the doc first.",
         "MisuseDetachedContainer { method: \"inner_state\" }"},
        {VeskError::not_implemented("tree"), "Not implemented: tree", "NotImplemented(\"tree\")"},
        {VeskError::of(K::ReattachAttachedContainer), "Reattach a container that is already attached",
         "ReattachAttachedContainer"},
        {VeskError::of(K::EditWhenDetached), "Edit is not allowed when the doc is in the detached mode.",
         "EditWhenDetached"},
        {VeskError::undo_invalid_id_span(ID{3, 1}), "The given ID (1@3) is not contained by the doc",
         "UndoInvalidIdSpan(1@3)"},
        {VeskError::undo_with_different_peer_id(1, 2), "PeerID cannot be changed. Expected: 1, Actual: 2",
         "UndoWithDifferentPeerId { expected: 1, actual: 2 }"},
        {VeskError::of(K::UndoGroupAlreadyStarted), "There is already an active undo group, call `group_end` first",
         "UndoGroupAlreadyStarted"},
        {VeskError::of(K::InvalidJsonSchema), "There is no active undo group, call `group_start` first",
         "InvalidJsonSchema"},
        {VeskError::utf8_in_unicode_code_point(3),
         "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode",
         "UTF8InUnicodeCodePoint { pos: 3 }"},
        {VeskError::utf16_in_unicode_code_point(4),
         "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode",
         "UTF16InUnicodeCodePoint { pos: 4 }"},
        {VeskError::end_index_less_than_start_index(5, 2), "The end index cannot be less than the start index",
         "EndIndexLessThanStartIndex { start: 5, end: 2 }"},
        {VeskError::of(K::InvalidRootContainerName), "Invalid root container name! Don't include '/' or '\\0'",
         "InvalidRootContainerName"},
        {VeskError::of(K::ImportUpdatesThatDependsOnOutdatedVersion),
         "Import Failed: The dependencies of the importing updates are not included in the shallow history of "
         "the doc.",
         "ImportUpdatesThatDependsOnOutdatedVersion"},
        {VeskError::of(K::SwitchToVersionBeforeShallowRoot),
         "You cannot switch a document to a version before the shallow history's start version.",
         "SwitchToVersionBeforeShallowRoot"},
        {VeskError::container_deleted(ContainerID::normal(12, 7, ContainerType::List)),
         "The container cid:7@12:List is deleted. You cannot apply the op on a deleted container.",
         "ContainerDeleted { container: Normal(List 7@12) }"},
        {VeskError::of(K::InvalidPeerID),
         "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value", "InvalidPeerID"},
        {VeskError::containers_not_found({map0, map3}),
         "The containers [Normal(Map 0@1), Normal(Map 3@1)] are not found in the doc",
         "ContainersNotFound { containers: [Normal(Map 0@1), Normal(Map 3@1)] }"},
        {VeskError::of(K::ImportUnsupportedEncodingMode), "Import failed: Deprecated encoding mode",
         "ImportUnsupportedEncodingMode"},
    };
}

TEST(VeskError, EveryKindHasItsTagTextAndDebugForm) {
    auto rows = every_kind();
    // Ties the table to the number of kinds, so a kind added without a row stops the test here,
    // before the loop compares shifted positions.
    ASSERT_EQ(rows.size(), VeskError::kKindCount);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // Names the row in a failure message, since the checks below report the same line for all
        // of them.
        SCOPED_TRACE(r.debug);
        // The position is the expected code, which pins the numbering; the next check makes the
        // reverse mapping agree.
        EXPECT_EQ(r.error.code(), i);
        EXPECT_EQ(VeskError::from_code(static_cast<std::uint32_t>(i)), r.error.kind());
        EXPECT_EQ(r.error.display(), r.display);
        EXPECT_EQ(r.error.debug(), r.debug);
        // Plain {} must give the display text and {:?} the debug form, so the formatter cannot
        // drift from the two methods.
        EXPECT_EQ(fmt::format("{}", r.error), r.display);
        EXPECT_EQ(fmt::format("{:?}", r.error), r.debug);
    }
    // Codes run from 0 to 38, so 39 is the first without a kind. It gives an empty optional, not a
    // fallback kind.
    EXPECT_EQ(VeskError::from_code(39), std::nullopt);
}

TEST(VeskError, TextsEscapeInDebugAndKeepTheirQuirks) {
    // The debug form escapes the quote and the newline, so the result stays on one line and its
    // closing quote can be told apart from the text.
    EXPECT_EQ(VeskError::decode_error("a\"b\n").debug(), "DecodeError(\"a\\\"b\\n\")");
    // The info text follows the fixed sentence and its space directly, which is why an empty info
    // leaves a trailing space.
    EXPECT_EQ(VeskError::out_of_bound(1, 0, "check").display(),
              "Index out of bound. The given pos is 1, but the length is 0. check");
    EXPECT_EQ(VeskError::decode_error("x"), VeskError::decode_error("x"));
    // Equality covers the kind as well as the text: the same "x" under two kinds is unequal.
    EXPECT_NE(VeskError::decode_error("x"), VeskError::unknown("x"));
    // Two lists built separately compare by the ids they hold.
    EXPECT_EQ(VeskError::containers_not_found({ContainerID::root("r", ContainerType::Map)}),
              VeskError::containers_not_found({ContainerID::root("r", ContainerType::Map)}));
}

// Unlike the main table, these rows write their code out, so their order does not matter to the
// checks.
TEST(VeskTreeError, EveryKind) {
    struct Row {
        VeskTreeError e;
        std::uint8_t code;
        const char* display;
        const char* debug;
    };
    // A TreeID prints with named fields, peer first, and not in the 7@12 form of an ID.
    const TreeID id{12, 7};
    // index_out_of_bound takes the length first and the index second: (2, 5) prints index 5 and
    // length 2. VeskError::out_of_bound takes them the other way round, position first. Two texts
    // say TreeID twice, once as wording and once as the start of the id's debug form; both belong
    // to the expected output.
    const std::vector<Row> rows{
        {VeskTreeError::cyclic_move(), 0, "`Cycle move` occurs when moving tree nodes.", "CyclicMoveError"},
        {VeskTreeError::invalid_parent(), 1, "The provided parent id is invalid", "InvalidParent"},
        {VeskTreeError::parent_not_found(id), 2, "The parent of tree node is not found TreeID { peer: 12, counter: 7 }",
         "TreeNodeParentNotFound(TreeID { peer: 12, counter: 7 })"},
        {VeskTreeError::node_not_exist(id), 3, "TreeID TreeID { peer: 12, counter: 7 } doesn't exist",
         "TreeNodeNotExist(TreeID { peer: 12, counter: 7 })"},
        {VeskTreeError::index_out_of_bound(2, 5), 4, "The index(5) should be <= the length of children (2)",
         "IndexOutOfBound { len: 2, index: 5 }"},
        {VeskTreeError::fractional_index_not_enabled(), 5,
         "Fractional index is not enabled, you should enable it first by `VeskTree::set_enable_fractional_index`",
         "FractionalIndexNotEnabled"},
        {VeskTreeError::deleted_or_not_exist(id), 6, "TreeID TreeID { peer: 12, counter: 7 } is deleted or does not exist",
         "TreeNodeDeletedOrNotExist(TreeID { peer: 12, counter: 7 })"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.debug);
        // The mappings are static and work on the kind alone, so an error's fields play no part in
        // its code.
        EXPECT_EQ(VeskTreeError::to_code(r.e.kind()), r.code);
        EXPECT_EQ(VeskTreeError::from_code(r.code), r.e.kind());
        EXPECT_EQ(r.e.display(), r.display);
        EXPECT_EQ(r.e.debug(), r.debug);
    }
    // The wrapper nests the inner debug form unquoted, because it holds an error and not a string.
    EXPECT_EQ(VeskError::tree_error(VeskTreeError::node_not_exist(id)).debug(),
              "TreeError(TreeNodeNotExist(TreeID { peer: 12, counter: 7 }))");
}

// Checks each columnar error by itself and again after conversion, where the kind decides whether
// it becomes a decode error or an unknown error.
TEST(ColumnarError, TextsAndConversionIntoVeskError) {
    struct Row {
        ColumnarError e;
        std::uint8_t code;
        const char* display;
        // The display text after conversion; its opening words show which VeskError kind was
        // chosen.
        const char* converted;
    };
    // Codes 2, 3, 4 and 7 become decode errors, with "Failed to decode Columnar: " put before the
    // original text. The others become unknown errors that hold the original text alone. So
    // overflow, code 7, first reads "overflow error" and then "Decode error: (Failed to decode
    // Columnar: overflow error)". Note that rle_encode goes to the decode side while
    // columnar_encode does not.
    const std::vector<Row> rows{
        {ColumnarError::serialize(CompactError::of(CompactError::Kind::UnexpectedEnd)), 0,
         "Compact error: unexpected end of input", "Unknown Error (Compact error: unexpected end of input)"},
        {ColumnarError::columnar_encode("x"), 1, "`x` during columnar encoding",
         "Unknown Error (`x` during columnar encoding)"},
        {ColumnarError::columnar_decode("x"), 2, "`x` during columnar decoding",
         "Decode error: (Failed to decode Columnar: `x` during columnar decoding)"},
        {ColumnarError::rle_encode("x"), 3, "`x` during rle encoding",
         "Decode error: (Failed to decode Columnar: `x` during rle encoding)"},
        {ColumnarError::rle_decode("x"), 4, "`x` during rle decoding",
         "Decode error: (Failed to decode Columnar: `x` during rle decoding)"},
        {ColumnarError::invalid_strategy(9), 5, "invalid strategy code `9`",
         "Unknown Error (invalid strategy code `9`)"},
        {ColumnarError::io("failed to fill whole buffer"), 6, "io error: failed to fill whole buffer",
         "Unknown Error (io error: failed to fill whole buffer)"},
        {ColumnarError::overflow(), 7, "overflow error", "Decode error: (Failed to decode Columnar: overflow error)"},
        {ColumnarError::unknown(), 8, "unknown data store error", "Unknown Error (unknown data store error)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.display);
        EXPECT_EQ(ColumnarError::to_code(r.e.kind()), r.code);
        EXPECT_EQ(ColumnarError::from_code(r.code), r.e.kind());
        EXPECT_EQ(r.e.display(), r.display);
        // Conversion starts from the display text, so a reworded columnar message changes the
        // expected text in both columns.
        EXPECT_EQ(vesk_error_from_columnar(r.e).display(), r.converted);
    }
    // The strategy code prints as a bare number, while the text in the next check is quoted.
    EXPECT_EQ(ColumnarError::invalid_strategy(9).debug(), "InvalidStrategy(9)");
    EXPECT_EQ(ColumnarError::rle_decode("x").debug(), "RleDecodeError(\"x\")");
}

// These errors have fixed texts, except for custom, which carries its own.
TEST(CompactError, KindsAndTexts) {
    using CK = CompactError::Kind;
    EXPECT_EQ(CompactError::of(CK::UnexpectedEnd).display(), "unexpected end of input");
    EXPECT_EQ(CompactError::of(CK::BadVarint).display(), "malformed variable-length integer");
    EXPECT_EQ(CompactError::of(CK::BadBool).display(), "invalid boolean byte");
    EXPECT_EQ(CompactError::of(CK::BadUtf8).display(), "invalid UTF-8 string");
    EXPECT_EQ(CompactError::of(CK::BadTag).display(), "unknown variant index");
    // The caller's text is shown without a prefix, so nothing in the display form marks it as
    // custom; only the debug form does.
    EXPECT_EQ(CompactError::custom("own text").display(), "own text");
    EXPECT_EQ(CompactError::custom("t").debug(), "Custom(\"t\")");
    // A wrapped kind without data prints as its bare name inside the outer form.
    EXPECT_EQ(ColumnarError::serialize(CompactError::of(CK::BadBool)).debug(), "SerializeError(BadBool)");
}

// Covers the encode errors themselves and then the conversion from VeskError, which sorts many
// kinds into a few and differs in how much of the original text it keeps.
TEST(VeskEncodeError, TextsDebugFormsAndConversion) {
    // This factory takes ready text, not an ID, so the caller chooses how the position is written.
    EXPECT_EQ(VeskEncodeError::frontiers_not_found("7@12").display(), "Frontiers not found: 7@12");
    EXPECT_EQ(VeskEncodeError::shallow_incompatible().display(), "Shallow snapshot is incompatible with the old format");
    EXPECT_EQ(VeskEncodeError::unknown_container().display(), "Unknown container");
    EXPECT_EQ(VeskEncodeError::internal("boom").display(), "Internal error: boom");
    EXPECT_EQ(VeskEncodeError::unknown_container().debug(), "UnknownContainer");
    EXPECT_EQ(VeskEncodeError::shallow_incompatible().debug(), "ShallowSnapshotIncompatibleWithOldFormat");

    // The id is turned into its counter-first text on the way, so the result equals one built from
    // the string "7@12".
    auto from_id = vesk_encode_error_from_error(VeskError::frontiers_not_found(ID{12, 7}));
    EXPECT_EQ(from_id, VeskEncodeError::frontiers_not_found("7@12"));
    EXPECT_EQ(from_id.debug(), "FrontiersNotFound(\"7@12\")");
    // not_found lands on the same kind as a missing frontier, with its own text passed on.
    EXPECT_EQ(vesk_encode_error_from_error(VeskError::not_found("v")), VeskEncodeError::frontiers_not_found("v"));
    // The bare text "u" is passed on, without the "Unknown Error" wording of its display form.
    EXPECT_EQ(vesk_encode_error_from_error(VeskError::unknown("u")), VeskEncodeError::internal("u"));
    // A lock error has no text of its own, so the internal error takes its whole display sentence.
    EXPECT_EQ(vesk_encode_error_from_error(VeskError::of(K::LockError)),
              VeskEncodeError::internal("Cannot get lock or the lock is poisoned"));
    // Damaged input keeps its decode error's kind and text.
    const VeskEncodeError damaged = vesk_encode_error_from_error(VeskError::decode_error("Decode list state failed"));
    // Here the stored text is the full display form, prefix included, unlike the unknown error
    // above. The display below must therefore add no second prefix.
    EXPECT_EQ(damaged, VeskEncodeError::decode_error("Decode error: (Decode list state failed)"));
    EXPECT_EQ(damaged.display(), "Decode error: (Decode list state failed)");
    // The debug form quotes the stored text, so the wording appears after the kind's name as well.
    EXPECT_EQ(damaged.debug(), "DecodeError(\"Decode error: (Decode list state failed)\")");
    // Only the kind is compared here. Data corruption maps to DecodeError, while a checksum
    // mismatch maps to InternalError, so a caller that tests for DecodeError does not see the
    // latter.
    EXPECT_EQ(vesk_encode_error_from_error(VeskError::of(K::DecodeDataCorruptionError)).kind(),
              VeskEncodeError::Kind::DecodeError);
    EXPECT_EQ(vesk_encode_error_from_error(VeskError::of(K::DecodeChecksumMismatchError)).kind(),
              VeskEncodeError::Kind::InternalError);
}

// Codes 1 to 4 and 255 have names. Another number, such as 7, is no failure: it yields a text that
// contains the number, so it can still be printed in a message.
TEST(EncodeModeName, KnownCodes) {
    EXPECT_EQ(encode_mode_name(1), "OutdatedRle");
    EXPECT_EQ(encode_mode_name(2), "OutdatedSnapshot");
    EXPECT_EQ(encode_mode_name(3), "FastSnapshot");
    EXPECT_EQ(encode_mode_name(4), "FastUpdates");
    EXPECT_EQ(encode_mode_name(255), "Auto");
    EXPECT_EQ(encode_mode_name(7), "Unknown(7)");
}

TEST(Result, HoldsAValueOrOneError) {
    Result<int> ok = 3;
    // fail() marks the error as the failed side of the result, while the plain 3 above converts to
    // the value side.
    Result<int> bad = fail(VeskError::of(K::LockError));
    EXPECT_EQ(*ok, 3);
    // Must be an ASSERT: error() may be read only once the result is known to hold no value.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), K::LockError);
}

}  // namespace
}  // namespace vesk
