/*
 * Writes and reads the compact byte form of numbers, strings, ids and nested values. Writers
 * append to a byte vector; a Reader holds the unread tail of its input and shortens it with each
 * read, so reads must follow the order of the writes. Values pass through one recursive walk that
 * either builds them or only checks and skips them, and its failures become a VeskError at the
 * public functions. Lists may pack stretches of doubles as runs, which both the walk and the item
 * helpers handle. Reservation limits and a decode budget bound what a stored count can demand.
 */
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/codec/decimal_run.hpp"
#include "vesk/history/codec/double_run.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <variant>

#include "ve_core/utf8.hpp"

namespace vesk::compact {

// A count larger than the bytes left yields no reservation rather than an error, since a run can
// stand for more elements than it has bytes; the vector then grows as items arrive.
std::size_t reserve_bounded(std::uint64_t count, std::size_t element_size, std::size_t remaining_bytes) noexcept {
    if (count > remaining_bytes) return 0;
    std::size_t cap = kReserveBudget / std::max<std::size_t>(element_size, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

Result<void> DecodeBudget::charge(std::uint64_t n) noexcept {
    // Comparing before subtracting keeps remaining_ from wrapping, and a refused charge leaves it
    // unchanged.
    if (n > remaining_) return fail(VeskError::decode_error("import exceeds its decode budget"));
    remaining_ -= n;
    return {};
}

namespace {

// Added to both kinds of budget, so small inputs still get 1048576 units.
constexpr std::uint64_t kBudgetFloor = std::uint64_t{1} << 20;

// The budget sums stop at the maximum; wrapping would turn a huge input into a tiny budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace

DecodeBudget DecodeBudget::for_change_import(std::uint64_t blob_len, std::uint64_t decompressed_len) noexcept {
    // Eight units for each input byte, counted both packed and unpacked: 1000 and 3000 bytes give
    // 1048576 + 8 * 4000 = 1080576.
    return DecodeBudget(saturating_add(kBudgetFloor, saturating_mul(8, saturating_add(blob_len, decompressed_len))));
}

DecodeBudget DecodeBudget::for_snapshot_state(std::uint64_t history_op_count) noexcept {
    // One unit for each op in the history, on top of the floor.
    return DecodeBudget(saturating_add(kBudgetFloor, history_op_count));
}

void write_u64(ByteVec& out, std::uint64_t v) {
    // Ten groups of 7 bits are enough for 64, so this covers the longest varint.
    reserve_more(out, 10);
    // Low 7 bits go first, and the high bit says that more follow: 300 becomes AC 02. Testing at
    // the end makes zero still write one byte.
    do {
        auto byte = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v != 0) byte |= 0x80;
        out.push_back(byte);
    } while (v != 0);
}

void write_f64(ByteVec& out, double v) {
    // Storing the bit pattern keeps details such as the sign of -0.0, and the shifts fix the order
    // to low byte first on any host.
    auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void write_bytes(ByteVec& out, ByteSpan bytes) {
    reserve_more(out, bytes.size() + 10);
    // The length counts bytes, not characters, and comes first so that Reader::bytes() can take
    // the content without a terminator.
    write_u64(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_str(ByteVec& out, std::string_view text) {
    reserve_more(out, text.size() + 10);
    write_u64(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

CResult<std::uint8_t> Reader::u8() noexcept {
    if (rest_.empty()) return fail(CompactError::Kind::UnexpectedEnd);
    std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
}

// Reads at most ten bytes. Bytes consumed before a failure are not given back, so a caller that
// wants to retry must work on a copy of the reader.
CResult<std::uint64_t> Reader::u64() noexcept {
    // Most values fit in one byte.
    if (!rest_.empty() && rest_.front() < 0x80) {
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    std::uint64_t result = 0;
    for (unsigned k = 0; k < 10; ++k) {
        if (rest_.empty()) return fail(CompactError::Kind::UnexpectedEnd);
        std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        // Nine groups fill 63 bits, so the tenth byte may add just one; a larger byte would
        // overflow or ask for an eleventh.
        if (k == 9 && b > 1) return fail(CompactError::Kind::BadVarint);
        result |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return result;
    }
    return fail(CompactError::Kind::BadVarint);
}

// Same scheme as u64(), but a value beyond 32 bits is refused rather than truncated.
CResult<std::uint32_t> Reader::u32() noexcept {
    if (!rest_.empty() && rest_.front() < 0x80) {
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    std::uint32_t result = 0;
    for (unsigned k = 0; k < 5; ++k) {
        if (rest_.empty()) return fail(CompactError::Kind::UnexpectedEnd);
        std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        // Four groups fill 28 bits, which leaves 4 for the fifth byte, hence the limit of 15.
        if (k == 4 && b > 15) return fail(CompactError::Kind::BadVarint);
        result |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return result;
    }
    return fail(CompactError::Kind::BadVarint);
}

CResult<std::int64_t> Reader::i64() noexcept {
    auto v = u64();
    if (!v.has_value()) return ve_core::unexpected(v.error());
    // The varint holds the zigzag form, in which small negative numbers stay short, so it is
    // mapped back to signed here.
    return unzigzag64(*v);
}

CResult<std::int32_t> Reader::i32() noexcept {
    auto v = u32();
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return unzigzag32(*v);
}

CResult<bool> Reader::boolean() noexcept {
    auto b = u8();
    if (!b.has_value()) return ve_core::unexpected(b.error());
    // Only 0 and 1 are accepted, so each boolean has a single byte form.
    if (*b > 1) return fail(CompactError::Kind::BadBool);
    return *b == 1;
}

CResult<bool> Reader::option_tag() noexcept {
    auto b = u8();
    if (!b.has_value()) return ve_core::unexpected(b.error());
    // Differs from boolean() only in the error kind, which tells a bad presence tag from a bad
    // flag.
    if (*b > 1) return fail(CompactError::Kind::BadTag);
    return *b == 1;
}

CResult<double> Reader::f64() noexcept {
    // The size is checked up front, so a short input fails without consuming anything.
    if (rest_.size() < 8) return fail(CompactError::Kind::UnexpectedEnd);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(rest_[i]) << (8 * i);
    rest_ = rest_.subspan(8);
    return std::bit_cast<double>(bits);
}

CResult<ByteSpan> Reader::take(std::uint64_t n) noexcept {
    // The test uses the full 64-bit length, before it is narrowed to size_t. The result is a view
    // into the input and copies nothing, so the input must outlive it.
    if (n > rest_.size()) return fail(CompactError::Kind::UnexpectedEnd);
    ByteSpan out = rest_.first(static_cast<std::size_t>(n));
    rest_ = rest_.subspan(static_cast<std::size_t>(n));
    return out;
}

CResult<ByteSpan> Reader::bytes() noexcept {
    auto n = u64();
    if (!n.has_value()) return ve_core::unexpected(n.error());
    // If the content is short, the length prefix has already been consumed when the error returns.
    return take(*n);
}

CResult<std::string_view> Reader::str() noexcept {
    auto b = bytes();
    if (!b.has_value()) return ve_core::unexpected(b.error());
    std::string_view text(reinterpret_cast<const char*>(b->data()), b->size());
    // Text is checked here once, so the walk below can build strings and map keys from it
    // directly. The view still points into the input.
    if (!ve_core::utf8::is_valid(text)) return fail(CompactError::Kind::BadUtf8);
    return text;
}

VeskError to_vesk_error(const CompactError& e) { return VeskError::decode_error(e.display()); }

namespace {

// These numbers are the stored tags, shared by write_value() and the walk; renumbering one would
// make existing data unreadable. As they are below 0x80, each takes one varint byte, which lets
// the code below compare a single raw byte.
enum : std::uint32_t {
    kNull = 0, kBool = 1, kDouble = 2, kI64 = 3, kString = 4, kList = 5, kMap = 6, kContainer = 7, kBinary = 8,
    // Only inside a list: a run of doubles standing for as many elements (decimal_run.hpp).
    kDecimalRun = 9
};

void write_type_byte(ByteVec& out, ContainerType t) { out.push_back(t.to_index()); }

// Reading keeps the compact failure and the corruption case apart until the end.
struct ReadFailure {
    // When set, to_error() reports data corruption and ignores the error field.
    bool corruption = false;
    CompactError error = CompactError::of(CompactError::Kind::UnexpectedEnd);
};
template <class T>
using RResult = ve_core::expected<T, ReadFailure>;

ve_core::unexpected<ReadFailure> rfail(CompactError e) { return ve_core::unexpected(ReadFailure{false, std::move(e)}); }
ve_core::unexpected<ReadFailure> corrupt() { return ve_core::unexpected(ReadFailure{true, CompactError::of(CompactError::Kind::BadTag)}); }

VeskError to_error(const ReadFailure& f) {
    if (f.corruption) return VeskError::of(VeskError::Kind::DecodeDataCorruptionError);
    return to_vesk_error(f.error);
}

// `kBuild` false runs every check of the reader and builds nothing: a value can be
// stepped over at the cost of reading its bytes, and fails exactly where reading fails.
template <bool kBuild>
RResult<std::conditional_t<kBuild, ContainerID, std::monostate>> walk_cid(Reader& r) {
    // Variant 0 is a root, stored as name and type; variant 1 is a normal id, stored as peer,
    // counter and type. The order matches write_container_id().
    auto variant = r.u32();
    if (!variant.has_value()) return rfail(variant.error());
    if (*variant == 0) {
        auto name = r.str();
        if (!name.has_value()) return rfail(name.error());
        auto type = r.u8();
        if (!type.has_value()) return rfail(type.error());
        // Bit 7 marks roots in the byte form of ids: such a type could never be written back.
        if (*type >= 0x80) return corrupt();
        if constexpr (kBuild) {
            return ContainerID::root(InternalString(*name), ContainerType::from_index(*type));
        } else {
            return std::monostate{};
        }
    }
    if (*variant == 1) {
        auto peer = r.u64();
        if (!peer.has_value()) return rfail(peer.error());
        auto counter = r.i32();
        if (!counter.has_value()) return rfail(counter.error());
        auto type = r.u8();
        if (!type.has_value()) return rfail(type.error());
        if (*type >= 0x80) return corrupt();
        if constexpr (kBuild) {
            return ContainerID::normal(*peer, *counter, ContainerType::from_index(*type));
        } else {
            return std::monostate{};
        }
    }
    return rfail(CompactError::of(CompactError::Kind::BadTag));
}

RResult<ContainerID> read_cid(Reader& r) { return walk_cid<true>(r); }

// With `kBuild` false every value comes back as null.
template <bool kBuild>
RResult<VeskValue> walk_value_at(Reader& r, std::size_t depth) {
    // The walk recurses for nested lists and maps, so this limit bounds stack use whatever the
    // input says. The outermost value has depth 0.
    if (depth > kMaxNesting) return rfail(CompactError::custom("nesting too deep"));
    auto tag = r.u32();
    if (!tag.has_value()) return rfail(tag.error());
    switch (*tag) {
        case kNull: return VeskValue();
        case kBool: {
            auto b = r.boolean();
            if (!b.has_value()) return rfail(b.error());
            if constexpr (kBuild) return VeskValue(*b);
            return VeskValue();
        }
        case kDouble: {
            auto d = r.f64();
            if (!d.has_value()) return rfail(d.error());
            if constexpr (kBuild) return VeskValue(*d);
            return VeskValue();
        }
        case kI64: {
            auto i = r.i64();
            if (!i.has_value()) return rfail(i.error());
            if constexpr (kBuild) return VeskValue(*i);
            return VeskValue();
        }
        case kString: {
            auto s = r.str();
            if (!s.has_value()) return rfail(s.error());
            if constexpr (kBuild) return VeskValue::string(std::string(*s));
            return VeskValue();
        }
        case kBinary: {
            auto b = r.bytes();
            if (!b.has_value()) return rfail(b.error());
            if constexpr (kBuild) return VeskValue::binary(ByteVec(b->begin(), b->end()));
            return VeskValue();
        }
        case kList: {
            auto n = r.u64();
            if (!n.has_value()) return rfail(n.error());
            VeskValueList items;
            // The count comes from the input, so it only guides a bounded reservation; the loop
            // itself fails when the bytes run out.
            if constexpr (kBuild) items.reserve(reserve_bounded(*n, sizeof(VeskValue), r.remaining()));
            for (std::uint64_t i = 0; i < *n; ++i) {
                // This must come before the peek at rest()[0], which would read past the end on an
                // empty tail.
                if (r.at_end()) return rfail(CompactError::of(CompactError::Kind::UnexpectedEnd));
                if (r.rest()[0] == kDecimalRun) {
                    (void)r.take(1);
                    // A run may cover no more than the elements still owed, *n - i. Skipping makes
                    // no items but still reports how many the run covers.
                    auto run = kBuild ? read_decimal_run(r, *n - i, items) : skip_decimal_run(r, *n - i);
                    if (!run.has_value()) return rfail(run.error());
                    // The loop's own ++i counts the last element of the run: at i = 2 a run of 5
                    // moves i to 6, and the next round starts at 7.
                    i += *run - 1;
                    continue;
                }
                auto item = walk_value_at<kBuild>(r, depth + 1);
                // The failure is passed up as it is, so a corruption found deep inside keeps its
                // kind.
                if (!item.has_value()) return item;
                if constexpr (kBuild) items.push_back(std::move(*item));
            }
            if constexpr (kBuild) return VeskValue::list(std::move(items));
            return VeskValue();
        }
        case kMap: {
            auto n = r.u64();
            if (!n.has_value()) return rfail(n.error());
            VeskValueMap entries;
            if constexpr (kBuild) entries.reserve(reserve_bounded(*n, 40, r.remaining()));
            for (std::uint64_t i = 0; i < *n; ++i) {
                if (r.at_end()) return rfail(CompactError::of(CompactError::Kind::UnexpectedEnd));
                auto key = r.str();
                if (!key.has_value()) return rfail(key.error());
                auto item = walk_value_at<kBuild>(r, depth + 1);
                if (!item.has_value()) return item;
                // When a key appears twice, the later entry replaces the earlier one.
                if constexpr (kBuild) entries.insert_or_assign(std::string(*key), std::move(*item));
            }
            if constexpr (kBuild) return VeskValue::map(std::move(entries));
            return VeskValue();
        }
        case kContainer: {
            auto id = walk_cid<kBuild>(r);
            // walk_cid() already returns a ReadFailure, so it is forwarded whole; wrapping it with
            // rfail() would lose the corruption flag.
            if (!id.has_value()) return ve_core::unexpected(id.error());
            if constexpr (kBuild) return VeskValue(std::move(*id));
            return VeskValue();
        }
        default: return rfail(CompactError::of(CompactError::Kind::BadTag));
    }
}

}  // namespace

void write_container_id(ByteVec& out, const ContainerID& id) {
    if (id.is_root()) {
        write_u32(out, 0);
        write_str(out, id.name().as_str());
    } else {
        write_u32(out, 1);
        write_u64(out, id.peer());
        write_i32(out, id.counter());
    }
    // The type closes both variants, so it is written once after the branch.
    write_type_byte(out, id.get_type());
}

Result<ContainerID> read_container_id(Reader& reader) {
    auto id = read_cid(reader);
    if (!id.has_value()) return fail(to_error(id.error()));
    return std::move(*id);
}

void write_id(ByteVec& out, ID id) {
    write_u64(out, id.peer);
    write_i32(out, id.counter);
}

// Peer first, then counter, as write_id() puts them; a failure in either returns no partial id.
Result<ID> read_id(Reader& reader) {
    auto peer = reader.u64();
    if (!peer.has_value()) return fail(to_vesk_error(peer.error()));
    auto counter = reader.i32();
    if (!counter.has_value()) return fail(to_vesk_error(counter.error()));
    return ID{*peer, *counter};
}

void write_value(ByteVec& out, const VeskValue& value) {
    switch (value.kind()) {
        case ValueKind::Null: write_u32(out, kNull); return;
        case ValueKind::Bool:
            write_u32(out, kBool);
            write_bool(out, *value.as_bool());
            return;
        case ValueKind::Double:
            write_u32(out, kDouble);
            write_f64(out, *value.as_double());
            return;
        case ValueKind::I64:
            write_u32(out, kI64);
            write_i64(out, *value.as_i64());
            return;
        case ValueKind::String:
            write_u32(out, kString);
            write_str(out, *value.as_string()->data);
            return;
        case ValueKind::Binary:
            write_u32(out, kBinary);
            write_bytes(out, *value.as_binary()->data);
            return;
        case ValueKind::List: {
            write_u32(out, kList);
            const auto& items = *value.as_list()->data;
            // The count is of elements, not of encoded items: a run of 5 doubles adds 5 here
            // although it is written under one tag.
            write_u64(out, items.size());
            write_items(out, items);
            return;
        }
        case ValueKind::Map: {
            write_u32(out, kMap);
            const auto& entries = *value.as_map()->data;
            std::vector<const VeskValueMap::value_type*> sorted;
            sorted.reserve(entries.size());
            for (const auto& e : entries) sorted.push_back(&e);
            // Sorting by key makes the bytes independent of the map's iteration order, so equal
            // maps encode alike. Pointers are sorted to avoid copying entries.
            std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
            write_u64(out, sorted.size());
            for (const auto* e : sorted) {
                write_str(out, e->first);
                write_value(out, e->second);
            }
            return;
        }
        case ValueKind::Container:
            write_u32(out, kContainer);
            write_container_id(out, *value.as_container());
            return;
    }
}

// Writes no count, so the caller must have stored one first, as the list case of write_value()
// does. Recursion into nested lists goes through here.
void write_items(ByteVec& out, std::span<const VeskValue> items) {
    for (std::size_t i = 0; i < items.size();) {
        // A length of 0 means no run starts at i, and the element is written alone with its own
        // tag. Otherwise i jumps past the elements the run covers.
        if (const std::size_t run = decimal_run_length(items, i); run != 0) {
            write_u32(out, kDecimalRun);
            write_decimal_run(out, items.subspan(i, run));
            i += run;
            continue;
        }
        write_value(out, items[i]);
        ++i;
    }
}

Result<std::uint64_t> read_run_item(Reader& reader, std::uint64_t max, VeskValueList& out) {
    // Zero means the next item is not a run, and nothing has been consumed, so the caller can read
    // it as an ordinary value. Once the tag is taken, a failure leaves the reader past it.
    if (reader.at_end() || reader.rest()[0] != kDecimalRun) return std::uint64_t{0};
    (void)reader.take(1);
    auto run = read_decimal_run(reader, max, out);
    if (!run.has_value()) return fail(to_vesk_error(run.error()));
    return *run;
}

Result<VeskValue> read_value(Reader& reader) {
    // Starts at depth 0, so the whole nesting allowance applies to this value.
    auto v = walk_value_at<true>(reader, 0);
    if (!v.has_value()) return fail(to_error(v.error()));
    return std::move(*v);
}

namespace {

// The length of a child container's id value (tag, variant 1, peer, counter, type)
// whose varints the reader takes as they are (a peer of any size; a counter of up to
// four bytes), else 0. The values of a list of clips are such ids; anything else
// takes the general walk.
std::size_t plain_child_id_len(ByteSpan b) noexcept {
    // Five bytes is the least possible: tag, variant, and one byte each for peer, counter and
    // type. Any mismatch, even a truncated id, gives 0, and the general walk then finds the exact
    // error.
    if (b.size() < 5 || std::uint32_t{b[0]} != kContainer || b[1] != 1) return 0;
    std::size_t i = 2;
    for (std::size_t k = 0;; ++k) {  // peer: as the reader takes it, a tenth byte at most 1
        if (k == 10 || i >= b.size()) return 0;
        const std::uint8_t byte = b[i++];
        if (k == 9 && byte > 1) return 0;
        if ((byte & 0x80) == 0) break;
    }
    for (std::size_t k = 0;; ++k) {  // counter: at most 4 bytes
        // Four bytes hold 28 bits and so cannot exceed 32; a fifth would need the range test of
        // u32(), which the walk applies.
        if (k == 4 || i >= b.size()) return 0;
        if ((b[i++] & 0x80) == 0) break;
    }
    if (i >= b.size() || b[i] >= 0x80) return 0;  // type byte: bit 7 clear
    // The index of the type byte plus one is the full length: for 07 01 05 02 01, i is 4 and the
    // result is 5.
    return i + 1;
}

}  // namespace

// Appends plain doubles as long as the next tag says double, up to max, and returns how many. It
// reports no errors: another tag or a double cut short simply ends the run and stays unread for
// the next call.
std::uint64_t read_double_run(Reader& reader, std::uint64_t max, VeskValueList& out) {
    const ByteSpan b = reader.rest();
    constexpr std::size_t kStep = 9;  // the tag's one byte, then the double's eight
    std::size_t at = 0;
    std::uint64_t n = 0;
    // The subtraction cannot wrap, because at grows by kStep only after that many bytes were seen
    // to remain. The size test also guards the read of b[at].
    while (n < max && b.size() - at >= kStep && b[at] == kDouble) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[at + 1 + i]) << (8 * i);
        out.emplace_back(std::bit_cast<double>(bits));
        at += kStep;
        ++n;
    }
    (void)reader.take(at);
    return n;
}

Result<void> skip_value(Reader& reader) {
    // The shortcut accepts only ids the walk would also accept, so skipping gives the same outcome
    // either way and just avoids the decoding.
    if (const std::size_t n = plain_child_id_len(reader.rest()); n != 0) {
        (void)reader.take(n);
        return {};
    }
    // Builds nothing but runs the same checks as read_value(), so a value that cannot be read
    // cannot be skipped either.
    auto v = walk_value_at<false>(reader, 0);
    if (!v.has_value()) return fail(to_error(v.error()));
    return {};
}

// Turns table rows into ids by looking up peers and keys by index. Output order follows the rows,
// so positions stay usable as indexes; one bad row fails the whole table.
Result<std::vector<ContainerID>> container_ids_from_table(std::span<const ContainerTableEntry> entries,
                                                          std::span<const PeerID> peers,
                                                          std::span<const InternalString> keys) {
    std::vector<ContainerID> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        if (e.kind >= 0x80) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        ContainerType type = ContainerType::from_code(e.kind);
        if (e.is_root) {
            // A negative index turns into a large unsigned one, -1 into 4294967295, so the single
            // comparison below covers both ends of the range.
            auto index = static_cast<std::uint32_t>(e.counter_or_key_index);
            if (index >= keys.size()) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            out.push_back(ContainerID::root(keys[index], type));
        } else {
            if (e.peer_index >= peers.size()) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            // For a normal id the shared field is the counter itself and is used as stored, not as
            // an index.
            out.push_back(ContainerID::normal(peers[e.peer_index], e.counter_or_key_index, type));
        }
    }
    return out;
}

}  // namespace vesk::compact
