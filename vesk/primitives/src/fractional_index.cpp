/*
 * Builds byte-string keys that sort strictly between two neighbours, so an ordered list can take a
 * new item without changing the keys around it. A gap becomes a key in two steps: the raw
 * functions choose a body in a KeyBuf, then the terminator 0x80 and, for jittered keys, a random
 * tail are put after it. The choice of body counts on that terminator, so a body does not sort
 * correctly by itself. Short keys live inside the object, long ones in a counted block that copies
 * share.
 */
#include "vesk/primitives/fractional_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "vesk/primitives/position_rng.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

// Header of a long key. The key bytes follow it in the same allocation, and since copies share the
// block they must not change once it is shared.
struct FractionalIndex::Block {
    RefCount count;
    std::size_t size;
    std::uint8_t* data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

FractionalIndex::Block* FractionalIndex::heap() const noexcept {
    Block* b = nullptr;
    std::memcpy(&b, raw_, sizeof(b));
    return b;
}

void FractionalIndex::set_heap(Block* b) noexcept {
    std::memcpy(raw_, &b, sizeof(b));
    raw_[kTagAt] = kHeapTag;
}

// Drops this key's share and leaves an empty inline key, so a second call does nothing. The block
// was built by placement new, so the last owner runs the destructor by hand before freeing the
// memory.
void FractionalIndex::release() noexcept {
    if (is_inline()) return;
    Block* b = heap();
    if (b->count.decrement()) {
        b->~Block();
        ::operator delete(static_cast<void*>(b));
    }
    raw_[kTagAt] = 0;
}

FractionalIndex::FractionalIndex(const FractionalIndex& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    if (!is_inline()) heap()->count.increment();
}

// Takes over the pointer or inline bytes without touching the count. Tag 0 turns the source into
// an empty inline key, so its destructor does not drop the share that moved here.
FractionalIndex::FractionalIndex(FractionalIndex&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    other.raw_[kTagAt] = 0;
}

FractionalIndex& FractionalIndex::operator=(const FractionalIndex& other) noexcept {
    if (this == &other) return *this;
    if (!other.is_inline()) other.heap()->count.increment();
    release();
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    return *this;
}

FractionalIndex& FractionalIndex::operator=(FractionalIndex&& other) noexcept {
    if (this == &other) return *this;
    release();
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    other.raw_[kTagAt] = 0;
    return *this;
}

FractionalIndex::~FractionalIndex() { release(); }

namespace {

// The parts of a key laid end to end into `out`, which holds `total` bytes.
void write_parts(std::uint8_t* out, ByteSpan head, std::optional<std::uint8_t> mid, ByteSpan tail) {
    if (!head.empty()) std::memcpy(out, head.data(), head.size());
    out += head.size();
    if (mid) *out++ = *mid;
    if (!tail.empty()) std::memcpy(out, tail.data(), tail.size());
}

}  // namespace

FractionalIndex FractionalIndex::default_key() {
    FractionalIndex k;
    k.raw_[0] = 0x80;
    k.raw_[kTagAt] = 1;
    return k;
}

// Bytes are kept as they come, with no terminator added or demanded, so such a key can be empty or
// end in any byte.
FractionalIndex FractionalIndex::from_stored(ByteSpan bytes) {
    return terminated_or_not(bytes, std::nullopt, {});
}

FractionalIndex FractionalIndex::terminated(ByteSpan body, ByteSpan tail) {
    return terminated_or_not(body, std::uint8_t{0x80}, tail);
}

FractionalIndex FractionalIndex::terminated_or_not(ByteSpan head, std::optional<std::uint8_t> mid, ByteSpan tail) {
    const std::size_t total = head.size() + (mid ? 1 : 0) + tail.size();
    FractionalIndex k;
    // For an inline key the tag doubles as the length, so no inline length may equal kHeapTag.
    if (total <= kInlineBytes) {
        write_parts(k.raw_, head, mid, tail);
        k.raw_[kTagAt] = static_cast<std::uint8_t>(total);
        return k;
    }
    void* mem = ::operator new(sizeof(Block) + total);
    Block* b = new (mem) Block{RefCount(1), total};
    write_parts(b->data(), head, mid, tail);
    k.set_heap(b);
    return k;
}

ByteSpan FractionalIndex::bytes() const noexcept {
    if (is_inline()) return ByteSpan(raw_, raw_[kTagAt]);
    Block* b = heap();
    return ByteSpan(b->data(), b->size);
}

bool operator==(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    if (FractionalIndex::same_allocation(a, b)) return true;
    ByteSpan x = a.bytes(), y = b.bytes();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// Bytes compare as unsigned values and a prefix sorts first: 7F 80 is before 80, and 80 is before
// 80 01. The gap rules rely on this.
std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    ByteSpan x = a.bytes(), y = b.bytes();
    return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

std::string to_string(const FractionalIndex& f) {
    std::string out;
    for (std::uint8_t b : f.bytes()) fmt::format_to(std::back_inserter(out), "{:02X}", b);
    return out;
}

}  // namespace vesk

namespace vesk {
namespace {

constexpr std::uint8_t kTerminator = 0x80;

// Where a key body is built: on the stack up to a size no ordinary key reaches, so
// that making a key allocates only the key itself.
class KeyBuf {
public:
    void push_back(std::uint8_t b) {
        if (!spilled_ && n_ < inline_.size()) {
            inline_[n_++] = b;
            return;
        }
        spill();
        heap_.push_back(b);
    }
    void append(ByteSpan s) {
        if (!spilled_ && n_ + s.size() <= inline_.size()) {
            if (!s.empty()) std::memcpy(inline_.data() + n_, s.data(), s.size());
            n_ += s.size();
            return;
        }
        spill();
        heap_.insert(heap_.end(), s.begin(), s.end());
    }
    ByteSpan span() const noexcept { return spilled_ ? ByteSpan(heap_) : ByteSpan(inline_.data(), n_); }
    ByteVec to_vec() const {
        ByteSpan s = span();
        return ByteVec(s.begin(), s.end());
    }

private:
    // Runs its copy once. From then on heap_ alone holds the content and n_ is stale, which is why
    // both writers test spilled_ first.
    void spill() {
        if (spilled_) return;
        heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(n_));
        spilled_ = true;
    }
    std::array<std::uint8_t, 1024> inline_;
    std::size_t n_ = 0;
    bool spilled_ = false;
    ByteVec heap_;
};

bool less(ByteSpan a, ByteSpan b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// body + terminator compared with a bound.
std::strong_ordering compare_terminated(ByteSpan body, ByteSpan other) noexcept {
    // Works as if the terminator were appended, without building that key. Body 40 is greater than
    // 40, equal to 40 80 and less than 40 80 10.
    const std::size_t m = std::min(body.size(), other.size());
    auto c = std::lexicographical_compare_three_way(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(m),
                                                    other.begin(), other.begin() + static_cast<std::ptrdiff_t>(m));
    if (c != std::strong_ordering::equal) return c;
    // `other` is a prefix of body + terminator up to here.
    if (other.size() <= body.size()) return std::strong_ordering::greater;
    c = kTerminator <=> other[body.size()];
    if (c != std::strong_ordering::equal) return c;
    return other.size() == body.size() + 1 ? std::strong_ordering::equal : std::strong_ordering::less;
}

bool inside(ByteSpan key, const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper) {
    if (lower && !less(lower->bytes(), key)) return false;
    if (upper && !less(key, upper->bytes())) return false;
    return true;
}

// Finds a body that sorts below `bytes` once terminated. Leading zeros are kept and the first
// other byte decides: above 80 it is dropped, since the terminator is already smaller, otherwise
// it is lowered by one. So 81 80 leads to the key 80, and 80 to the key 7F 80. Empty or all-zero
// input returns false, because no terminated key sorts below it.
bool raw_before_into(ByteSpan bytes, KeyBuf& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] > kTerminator) {
            out.append(bytes.first(i));
            return true;
        }
        if (bytes[i] == 0) continue;
        out.append(bytes.first(i));
        out.push_back(static_cast<std::uint8_t>(bytes[i] - 1));
        return true;
    }
    return false;
}

// The mirror of raw_before_into, except that it cannot fail. Leading FF bytes are kept; the next
// byte is dropped if below 80, else raised by one: 7F 80 leads to 80, and 80 to 81 80. With
// nothing but FF, or no bytes, the input is kept whole and the terminator makes the key longer,
// hence greater.
void raw_after_into(ByteSpan bytes, KeyBuf& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] < kTerminator) {
            out.append(bytes.first(i));
            return;
        }
        if (bytes[i] == 0xFF) continue;
        out.append(bytes.first(i));
        out.push_back(static_cast<std::uint8_t>(bytes[i] + 1));
        return;
    }
    out.append(bytes);
}

// Both bounds are exclusive. On false, `out` may hold a partial body that the caller must throw
// away.
bool raw_between_into(ByteSpan left, ByteSpan right, KeyBuf& out) {
    if (!less(left, right)) return false;
    if (left.empty()) {
        // Everything sorts after an empty key (only stored bytes can be empty).
        if (!raw_before_into(right, out)) return false;
    } else {
        const std::size_t m = std::min(left.size(), right.size());
        bool decided = false;
        // Stops before the last byte of the shorter key: in a terminated key that byte is the
        // terminator, which the length rules below handle.
        for (std::size_t i = 0; i + 1 < m && !decided; ++i) {
            const unsigned l = left[i], r = right[i];
            if (l + 1 < r) {
                // There is room for a middle byte: 10 and 20 give 18.
                out.append(left.first(i));
                out.push_back(static_cast<std::uint8_t>(l + (r - l) / 2));
                decided = true;
            } else if (l + 1 == r) {
                // No byte fits between 10 80 and 11 80. Keeping left's byte stays below right, and
                // raising the rest goes above left: 10 81 80.
                out.append(left.first(i + 1));
                raw_after_into(left.subspan(i + 1), out);
                decided = true;
            } else if (l > r) {
                return false;
            }
        }
        if (!decided) {
            // Two different terminated keys of equal length would have differed before the last
            // byte, so no rule covers this case.
            if (left.size() == right.size()) return false;
            if (left.size() < right.size()) {
                // left is taken to end in the terminator, so right's byte here cannot be smaller.
                // It is kept and the rest of right lowered: 80 and 81 80 give 81 7F 80.
                if (right[m - 1] < kTerminator) return false;
                out.append(right.first(m));
                if (!raw_before_into(right.subspan(m), out)) return false;
            } else {
                // Here right is taken to end in the terminator, so left's byte must be below it.
                // The rest of left is raised: 7F 80 and 80 give 7F 81 80.
                if (left[m - 1] >= kTerminator) return false;
                out.append(left.first(m));
                raw_after_into(left.subspan(m), out);
            }
        }
    }
    // The byte rules assume terminated neighbours; stored and jittered ones can break
    // them, so the result is checked against the gap itself.
    if (compare_terminated(out.span(), left) != std::strong_ordering::greater) return false;
    if (compare_terminated(out.span(), right) != std::strong_ordering::less) return false;
    return true;
}

// The body for a gap, as the plain and the jittered key both choose it.
bool body_for_gap(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                  KeyBuf& out) {
    if (lower && upper) return raw_between_into(lower->bytes(), upper->bytes(), out);
    if (lower) {
        raw_after_into(lower->bytes(), out);
        return true;
    }
    if (upper) return raw_before_into(upper->bytes(), out);
    return true;
}

// Picks the middle key first and then fills each side, so the recursion depth grows with log n and
// keys are pushed in ascending order. For n = 4, two keys go below the middle and one above. On
// false, `out` keeps the keys pushed so far.
bool halve_plain(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                 std::size_t n, std::vector<FractionalIndex>& out) {
    if (n == 0) return true;
    auto mid = FractionalIndex::key_for_gap(lower, upper);
    if (!mid) return false;
    if (n == 1) {
        out.push_back(std::move(*mid));
        return true;
    }
    if (!halve_plain(lower, mid, n / 2, out)) return false;
    out.push_back(*mid);
    return halve_plain(mid, upper, n - n / 2 - 1, out);
}

// Splits like halve_plain. Random bytes are drawn for the middle key, then the lower half, then
// the upper, so reordering the calls changes which key gets which bytes.
bool halve_jittered(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                    std::size_t n, std::vector<FractionalIndex>& out, PositionRng& rng, std::uint8_t jitter) {
    if (n == 0) return true;
    auto mid = jittered_key_between(lower, upper, rng, jitter);
    if (!mid) return false;
    if (n == 1) {
        out.push_back(std::move(*mid));
        return true;
    }
    if (!halve_jittered(lower, mid, n / 2, out, rng, jitter)) return false;
    out.push_back(*mid);
    return halve_jittered(mid, upper, n - n / 2 - 1, out, rng, jitter);
}

// body + terminator + `jitter` bytes (the low byte of one draw each).
FractionalIndex with_jitter(ByteSpan body, PositionRng& rng, std::uint8_t jitter) {
    // Sized for the largest jitter a byte can hold. With jitter 0 nothing is drawn and the key is
    // the plain terminated one.
    std::array<std::uint8_t, 255> tail;
    for (unsigned i = 0; i < jitter; ++i) tail[i] = static_cast<std::uint8_t>(rng.next_u32() & 0xFF);
    return FractionalIndex::terminated(body, ByteSpan(tail.data(), jitter));
}

}  // namespace

// The result is a body only: it needs its terminator, for instance through append_jitter, before
// it sorts below `bytes` as intended.
std::optional<ByteVec> raw_before(ByteSpan bytes) {
    KeyBuf out;
    if (!raw_before_into(bytes, out)) return std::nullopt;
    return out.to_vec();
}

ByteVec raw_after(ByteSpan bytes) {
    KeyBuf out;
    raw_after_into(bytes, out);
    return out.to_vec();
}

std::optional<ByteVec> raw_between(ByteSpan left, ByteSpan right, std::size_t extra_room) {
    KeyBuf out;
    if (!raw_between_into(left, right, out)) return std::nullopt;
    ByteVec v;
    // extra_room adds capacity, not size, leaving space for a terminator and tail.
    v.reserve(out.span().size() + extra_room);
    v.insert(v.end(), out.span().begin(), out.span().end());
    return v;
}

FractionalIndex FractionalIndex::key_after(const FractionalIndex& lower) {
    KeyBuf out;
    raw_after_into(lower.bytes(), out);
    return terminated(out.span());
}

std::optional<FractionalIndex> FractionalIndex::key_before(const FractionalIndex& upper) {
    KeyBuf out;
    if (!raw_before_into(upper.bytes(), out)) return std::nullopt;
    return terminated(out.span());
}

std::optional<FractionalIndex> FractionalIndex::key_between(const FractionalIndex& lower, const FractionalIndex& upper) {
    KeyBuf out;
    if (!raw_between_into(lower.bytes(), upper.bytes(), out)) return std::nullopt;
    return terminated(out.span());
}

std::optional<FractionalIndex> FractionalIndex::key_for_gap(const std::optional<FractionalIndex>& lower,
                                                            const std::optional<FractionalIndex>& upper) {
    if (lower && upper) return key_between(*lower, *upper);
    if (lower) return key_after(*lower);
    if (upper) return key_before(*upper);
    return default_key();
}

std::optional<std::vector<FractionalIndex>> FractionalIndex::keys_for_gap(const std::optional<FractionalIndex>& lower,
                                                                          const std::optional<FractionalIndex>& upper,
                                                                          std::size_t n) {
    std::vector<FractionalIndex> out;
    // Tested before the bounds, so asking for no keys succeeds even when they are equal or
    // crossed.
    if (n == 0) return out;
    if (lower && upper && !(*lower < *upper)) return std::nullopt;
    out.reserve(n);
    if (!halve_plain(lower, upper, n, out)) return std::nullopt;
    return out;
}

FractionalIndex append_jitter(ByteVec body, PositionRng& rng, std::uint8_t jitter) {
    return with_jitter(ByteSpan(body), rng, jitter);
}

std::optional<FractionalIndex> jittered_key_between(const std::optional<FractionalIndex>& lower,
                                                    const std::optional<FractionalIndex>& upper, PositionRng& rng,
                                                    std::uint8_t jitter) {
    KeyBuf body;
    // Failing here makes no draws, whereas a key rejected by the check below has already used up
    // its random bytes.
    if (!body_for_gap(lower, upper, body)) return std::nullopt;
    FractionalIndex key = with_jitter(body.span(), rng, jitter);
    // A tail can carry a key past an upper neighbour that begins with the same body.
    if (!inside(key.bytes(), lower, upper)) return std::nullopt;
    return key;
}

bool generate_between(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                      std::size_t n, std::vector<FractionalIndex>& out, PositionRng& rng, std::uint8_t jitter) {
    // Earlier keys in `out` belong to the caller, so a failure removes just the new ones. Draws
    // already made from rng are not undone.
    const std::size_t before = out.size();
    if (lower && upper && !(*lower < *upper)) return n == 0;
    if (halve_jittered(lower, upper, n, out, rng, jitter)) return true;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    return false;
}

}  // namespace vesk
