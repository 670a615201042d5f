#include "vesk/primitives/fractional_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/primitives/position_rng.hpp"

namespace vesk {

FractionalIndex FractionalIndex::default_key() {
    // A function-local static is initialised once even under concurrent first use.
    static const FractionalIndex shared(Rc<ByteVec>::make(ByteVec{0x80}));
    return shared;
}

FractionalIndex FractionalIndex::from_stored(ByteSpan bytes) {
    return FractionalIndex(Rc<ByteVec>::make(ByteVec(bytes.begin(), bytes.end())));
}

FractionalIndex FractionalIndex::from_bytes(ByteVec bytes) { return FractionalIndex(Rc<ByteVec>::make(std::move(bytes))); }

ByteSpan FractionalIndex::bytes() const noexcept {
    if (!data_) return {};
    return ByteSpan(*data_);
}

bool operator==(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    if (FractionalIndex::same_allocation(a, b)) return true;
    ByteSpan x = a.bytes(), y = b.bytes();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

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

bool less(ByteSpan a, ByteSpan b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// body + terminator compared with a bound.
std::strong_ordering compare_terminated(ByteSpan body, ByteSpan other) {
    ByteVec key(body.begin(), body.end());
    key.push_back(kTerminator);
    return std::lexicographical_compare_three_way(key.begin(), key.end(), other.begin(), other.end());
}

bool inside(ByteSpan key, const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper) {
    if (lower && !less(lower->bytes(), key)) return false;
    if (upper && !less(key, upper->bytes())) return false;
    return true;
}

ByteVec terminated(ByteVec body) {
    body.push_back(kTerminator);
    return body;
}

// The body for a gap, as the plain and the jittered key both choose it.
std::optional<ByteVec> body_for_gap(const std::optional<FractionalIndex>& lower,
                                    const std::optional<FractionalIndex>& upper, std::size_t extra_room) {
    if (lower && upper) return raw_between(lower->bytes(), upper->bytes(), extra_room);
    if (lower) {
        ByteVec b = raw_after(lower->bytes());
        b.reserve(b.size() + extra_room);
        return b;
    }
    if (upper) {
        auto b = raw_before(upper->bytes());
        if (b) b->reserve(b->size() + extra_room);
        return b;
    }
    ByteVec b;
    b.reserve(extra_room);
    return b;
}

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

}  // namespace

std::optional<ByteVec> raw_before(ByteSpan bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] > kTerminator) return ByteVec(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
        if (bytes[i] == 0) continue;
        ByteVec out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(static_cast<std::uint8_t>(bytes[i] - 1));
        return out;
    }
    return std::nullopt;
}

ByteVec raw_after(ByteSpan bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] < kTerminator) return ByteVec(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
        if (bytes[i] == 0xFF) continue;
        ByteVec out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(static_cast<std::uint8_t>(bytes[i] + 1));
        return out;
    }
    return ByteVec(bytes.begin(), bytes.end());
}

std::optional<ByteVec> raw_between(ByteSpan left, ByteSpan right, std::size_t extra_room) {
    if (!less(left, right)) return std::nullopt;
    auto prefix_then = [&](ByteSpan src, std::size_t len, ByteVec rest) {
        ByteVec out;
        out.reserve(len + rest.size() + extra_room);
        out.insert(out.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(len));
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    std::optional<ByteVec> body;
    if (left.empty()) {
        // Everything sorts after an empty key (only stored bytes can be empty).
        if (auto b = raw_before(right)) body = prefix_then(right, 0, std::move(*b));
    } else {
        const std::size_t m = std::min(left.size(), right.size());
        bool decided = false;
        for (std::size_t i = 0; i + 1 < m && !decided; ++i) {
            const unsigned l = left[i], r = right[i];
            if (l + 1 < r) {
                body = prefix_then(left, i, ByteVec{static_cast<std::uint8_t>(l + (r - l) / 2)});
                decided = true;
            } else if (l + 1 == r) {
                body = prefix_then(left, i + 1, raw_after(left.subspan(i + 1)));
                decided = true;
            } else if (l > r) {
                return std::nullopt;
            }
        }
        if (!decided) {
            if (left.size() == right.size()) return std::nullopt;
            if (left.size() < right.size()) {
                if (right[m - 1] < kTerminator) return std::nullopt;
                auto b = raw_before(right.subspan(m));
                if (!b) return std::nullopt;
                body = prefix_then(right, m, std::move(*b));
            } else {
                if (left[m - 1] >= kTerminator) return std::nullopt;
                body = prefix_then(left, m, raw_after(left.subspan(m)));
            }
        }
    }
    if (!body) return std::nullopt;
    // The byte rules assume terminated neighbours; stored and jittered ones can break
    // them, so the result is checked against the gap itself.
    if (compare_terminated(*body, left) != std::strong_ordering::greater) return std::nullopt;
    if (compare_terminated(*body, right) != std::strong_ordering::less) return std::nullopt;
    return body;
}

FractionalIndex FractionalIndex::key_after(const FractionalIndex& lower) {
    return from_bytes(terminated(raw_after(lower.bytes())));
}

std::optional<FractionalIndex> FractionalIndex::key_before(const FractionalIndex& upper) {
    auto b = raw_before(upper.bytes());
    if (!b) return std::nullopt;
    return from_bytes(terminated(std::move(*b)));
}

std::optional<FractionalIndex> FractionalIndex::key_between(const FractionalIndex& lower, const FractionalIndex& upper) {
    auto b = raw_between(lower.bytes(), upper.bytes(), 1);
    if (!b) return std::nullopt;
    return from_bytes(terminated(std::move(*b)));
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
    if (n == 0) return out;
    if (lower && upper && !(*lower < *upper)) return std::nullopt;
    out.reserve(n);
    if (!halve_plain(lower, upper, n, out)) return std::nullopt;
    return out;
}

FractionalIndex append_jitter(ByteVec body, PositionRng& rng, std::uint8_t jitter) {
    body.reserve(body.size() + 1 + jitter);
    body.push_back(kTerminator);
    for (unsigned i = 0; i < jitter; ++i) body.push_back(static_cast<std::uint8_t>(rng.next_u32() & 0xFF));
    return FractionalIndex::from_bytes(std::move(body));
}

std::optional<FractionalIndex> jittered_key_between(const std::optional<FractionalIndex>& lower,
                                                    const std::optional<FractionalIndex>& upper, PositionRng& rng,
                                                    std::uint8_t jitter) {
    auto body = body_for_gap(lower, upper, static_cast<std::size_t>(jitter) + 1);
    if (!body) return std::nullopt;
    FractionalIndex key = append_jitter(std::move(*body), rng, jitter);
    // A tail can carry a key past an upper neighbour that begins with the same body.
    if (!inside(key.bytes(), lower, upper)) return std::nullopt;
    return key;
}

bool generate_between(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                      std::size_t n, std::vector<FractionalIndex>& out, PositionRng& rng, std::uint8_t jitter) {
    const std::size_t before = out.size();
    if (lower && upper && !(*lower < *upper)) return n == 0;
    if (halve_jittered(lower, upper, n, out, rng, jitter)) return true;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    return false;
}

}  // namespace vesk
