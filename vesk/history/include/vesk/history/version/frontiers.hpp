#pragma once
// The last operations of a version: the ids nothing else in it depends on, at most one
// per peer. Three forms: empty, one id inline, or a shared peer → counter map of at
// least two entries that is copied before any change while shared.
#include <cstddef>
#include <memory>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class Frontiers {
public:
    using Map = std::unordered_map<PeerID, Counter>;

    Frontiers() noexcept = default;
    explicit Frontiers(ID id) noexcept : v_(id) {}
    // Empty, single, or the map form keeping each peer's largest counter.
    static Frontiers from_ids(std::span<const ID> ids);

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    bool is_single() const noexcept { return std::holds_alternative<ID>(v_); }
    bool is_map() const noexcept { return std::holds_alternative<std::shared_ptr<Map>>(v_); }
    // The id of the single form.
    const ID* as_single() const noexcept { return std::get_if<ID>(&v_); }
    // Every id, in the map's order (no meaning).
    std::vector<ID> ids() const;
    template <class F>
    void for_each(F&& f) const {
        if (const ID* id = std::get_if<ID>(&v_)) {
            f(*id);
        } else if (const auto* m = std::get_if<std::shared_ptr<Map>>(&v_)) {
            for (const auto& [peer, c] : **m) f(ID{peer, c});
        }
    }
    bool contains(ID id) const noexcept;

    // Keeps one id per peer, the larger counter.
    void push(ID id);
    // Removes the id only when peer and counter both match.
    void remove(ID id);
    // Moves past a change with last id `last` and dependencies `deps`. Inline for
    // typing on, where the single id is the change's only dependency.
    void advance_past_change(ID last, const Frontiers& deps) {
        if (ID* s = std::get_if<ID>(&v_)) {
            const ID* d = deps.as_single();
            if (d != nullptr && *s == *d) {
                *s = last;
                return;
            }
        }
        advance_past_other_change(last, deps);
    }

    // Same set of ids; two map forms sharing one map are equal without a walk.
    friend bool operator==(const Frontiers& a, const Frontiers& b);

    // Count, then the ids sorted by peer and counter.
    ByteVec encode() const;
    // Any failure is DecodeError("Decode Frontiers error"). Trailing bytes are ignored.
    static Result<Frontiers> decode(ByteSpan bytes);

private:
    void advance_past_other_change(ID last, const Frontiers& deps);
    Map& own_map();
    void normalise();

    std::variant<std::monostate, ID, std::shared_ptr<Map>> v_;
};

inline bool frontiers_eq(const Frontiers& a, const Frontiers& b) { return a == b; }

std::string debug_string(const Frontiers& f);

}  // namespace vesk
