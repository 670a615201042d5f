#pragma once
// Styles of rich text: the style operation shared by its two anchors, the document's
// style configuration (how each key expands when text is typed at a style's edge), and
// the style range map that records, run by run in entity positions, which operations
// cover the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/history/change/text_style_info.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/rc.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// One mark or unmark: its start anchor has the id (peer, cnt), its end anchor (peer, cnt + 1).
struct StyleOp {
    Lamport lamport = 0;
    PeerID peer = 0;
    Counter cnt = 0;
    InternalString key;
    VeskValue value;  // Null removes the style over the range
    TextStyleInfo info;

    IdLp idlp() const noexcept { return IdLp{peer, lamport}; }
};

using StyleOpRef = Rc<StyleOp>;

StyleOpRef make_style_op(Lamport lamport, PeerID peer, Counter cnt, InternalString key, VeskValue value,
                         TextStyleInfo info);

// Operations on one key are ordered by (lamport, peer); equal stamps are one operation.
inline bool style_op_less(const StyleOp& a, const StyleOp& b) noexcept {
    return a.lamport != b.lamport ? a.lamport < b.lamport : a.peer < b.peer;
}
inline bool style_op_same_stamp(const StyleOp& a, const StyleOp& b) noexcept {
    return a.lamport == b.lamport && a.peer == b.peer;
}
// One shared object, or every field equal: how a diff pairs a style's two anchors.
bool style_op_equal(const StyleOpRef& a, const StyleOpRef& b);

std::string debug_string(const StyleOp& op);

enum class ExpandRule : std::uint8_t { Before = 0, After = 1, Both = 2, None = 3 };

std::uint8_t expand_rule_to_code(ExpandRule r) noexcept;
std::optional<ExpandRule> expand_rule_from_code(std::uint8_t code) noexcept;
// The info byte of a mark or an unmark made under the rule (an unmark swaps Both and None).
TextStyleInfo expand_rule_info(ExpandRule r, bool is_unmark) noexcept;

// A document's style configuration. Immutable once built; shared as
// std::shared_ptr<const StyleConfigTable>.
class StyleConfigTable {
public:
    // bold, italic, underline expand after; link, highlight, comment, code expand neither
    // way; other keys are not configured.
    static StyleConfigTable built_in();

    void set(std::string_view key, ExpandRule rule);
    void set_default(std::optional<ExpandRule> rule) { default_ = rule; }

    // The rule of `key` (of its part before the first ':' when it has one), else the default.
    std::optional<ExpandRule> rule_for(std::string_view key) const;
    std::optional<TextStyleInfo> info_for(const InternalString& key, bool is_unmark) const;
    // info_for, or StyleConfigMissing naming the key.
    Result<TextStyleInfo> require_info(const InternalString& key, bool is_unmark) const;

private:
    std::unordered_map<std::string, ExpandRule, StringHash, std::equal_to<>> rules_;
    std::optional<ExpandRule> default_;
};

// The operations that set one key over a run, ascending by (lamport, peer): the winner
// is the last.
struct StyleValue {
    std::vector<StyleOpRef> set;

    // False when an operation of the same stamp is present already.
    bool insert(const StyleOpRef& op);
    // False when no operation of that stamp is present.
    bool remove(const StyleOp& op);
    bool contains(const StyleOp& op) const;
    const StyleOpRef* winner() const { return set.empty() ? nullptr : &set.back(); }
    friend bool operator==(const StyleValue& a, const StyleValue& b);
};

// The style set of a run: key → the operations on it. Kept sorted by key, so that its
// outputs never depend on a hash order.
class Styles {
public:
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    const std::vector<std::pair<InternalString, StyleValue>>& entries() const noexcept { return entries_; }

    const StyleValue* find(std::string_view key) const;
    void insert(const StyleOpRef& op);
    // Removes the operation of that stamp from its key (dropping the key when it empties);
    // false when it was not there.
    bool remove(const StyleOp& op);
    bool contains(const StyleOp& op) const;
    // True when `key` is present and its winning operation's value equals `value`.
    bool has_value(std::string_view key, const VeskValue& value) const;
    // Per key, the operations present in both sets; keys left without any are dropped.
    static Styles intersect(const Styles& a, const Styles& b);

    friend bool operator==(const Styles& a, const Styles& b) { return a.entries_ == b.entries_; }

private:
    std::vector<std::pair<InternalString, StyleValue>> entries_;
};

// The winning operation of one key: its value with its stamp.
struct StyleMetaEntry {
    VeskValue value;
    Lamport lamport = 0;
    PeerID peer = 0;
    friend bool operator==(const StyleMetaEntry& a, const StyleMetaEntry& b) {
        return a.value == b.value && a.lamport == b.lamport && a.peer == b.peer;
    }
};
using StyleMeta = std::vector<std::pair<InternalString, StyleMetaEntry>>;

// For each key with operations, the winner's value and stamp (values shared, not copied).
StyleMeta style_meta_from_styles(const Styles& styles);
// The same as event attributes: key → winning value (an unmark shows as Null).
TextMeta text_meta_from_styles(const Styles& styles);

// One run of the style range map.
struct StyleRun {
    Styles styles;
    std::uint64_t len = 0;
};

struct StyleRunLen {
    std::uint64_t len = 0;
    friend bool operator==(const StyleRunLen&, const StyleRunLen&) = default;
};

struct StyleRunKind : BTreeKindDefaults<StyleRun> {
    using Elem = StyleRun;
    using Cache = StyleRunLen;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.len; }
    static Cache elem_cache(const Elem& e) { return Cache{e.len}; }
    static void cache_add(Cache& a, const Cache& b) { a.len += b.len; }
    static Cache cache_diff(const Cache& after, const Cache& before) { return Cache{after.len - before.len}; }
    static Elem split(Elem& e, std::uint64_t off) {
        Elem right{e.styles, e.len - off};
        e.len = off;
        return right;
    }
    static std::string debug(const Elem& e);
};

// Entity positions → the style operations covering them, as runs in a B-tree.
class StyleRangeMap {
public:
    // The length of the one unstyled run a fresh map holds: longer than any text.
    static constexpr std::uint64_t kFreshLen = (std::uint64_t{1} << 62) - 1;

    struct AnnotatedRun {
        TextMeta attributes;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    struct RunView {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        const Styles* styles = nullptr;
    };

    // Walks the runs that carry styles, in order, with their entity ranges.
    class Walker {
    public:
        explicit Walker(const BTree<StyleRunKind>& tree) : it_(tree.iter()) {}
        std::optional<RunView> next() {
            while (const StyleRun* r = it_.next()) {
                std::uint64_t s = pos_;
                pos_ += r->len;
                if (!r->styles.empty()) return RunView{s, pos_, &r->styles};
            }
            return std::nullopt;
        }

    private:
        BTreeIter<StyleRunKind, kBTreeRouteCapacity> it_;
        std::uint64_t pos_ = 0;
    };

    StyleRangeMap();
    StyleRangeMap(StyleRangeMap&&) noexcept = default;
    StyleRangeMap& operator=(StyleRangeMap&&) noexcept = default;

    bool has_style() const noexcept { return has_style_; }
    std::uint64_t total_len() const noexcept { return tree_.tree_cache().len + (pending_ ? pending_->diff : 0); }

    // Adds `style` to every run of [start, end); the collector receives each affected
    // run's attributes after the change.
    void annotate(std::uint64_t start, std::uint64_t end, const StyleOpRef& style,
                  std::vector<AnnotatedRun>* collector);
    // `len` entities appear at `pos`; returns the styles they took.
    Styles insert(std::uint64_t pos, std::uint64_t len);
    // The same without the copy of the styles taken, for callers that do not read them.
    void make_room(std::uint64_t pos, std::uint64_t len);
    // The entities of [start, end) disappear.
    void delete_range(std::uint64_t start, std::uint64_t end);
    // Takes `style` out of the runs of its region, walking back from the run holding
    // `pos` (its end anchor); returns where the region starts: the start of the earliest
    // run that held it, or `pos` when the anchor's own run did not.
    std::uint64_t remove_style(std::uint64_t pos, const StyleOp& style);
    bool has_key_in_range(std::uint64_t start, std::uint64_t end, std::string_view key) const;
    // The styles text inserted at `pos` receives.
    Styles styles_at(std::uint64_t pos) const;
    // The same, read in place: the styles of the run holding the position, or `both`
    // filled with those common to the two runs it lies between. Valid until the map changes.
    const Styles& view_styles_at(std::uint64_t pos, Styles& both) const;
    // The run holding `pos` (a boundary belongs to the later run); `pos` below the total.
    RunView run_at(std::uint64_t pos) const;

    // Every run in order with its entity range.
    std::vector<RunView> runs() const;
    // Calls f(start, end, styles) for each run in order until f returns false.
    template <class F>
    void for_each_run(F&& f) const {
        auto it = tree_.iter();
        std::uint64_t pos = 0;
        while (const StyleRun* r = it.next()) {
            if (!f(pos, pos + r->len, r->styles)) return;
            pos += r->len;
        }
    }
    void check_invariants() const {
        flush();
        tree_.check_invariants();
    }
    Walker walk_styled() const { return Walker(tree_); }

private:
    struct Found {
        LeafIndex leaf;
        std::uint64_t start = 0;  // the run's first position
    };
    Found find(std::uint64_t pos) const;  // a boundary belongs to the later run
    // insert: the styles taken (a run's own, or `both`), nothing for none.
    const Styles* grow(std::uint64_t pos, std::uint64_t len, Styles& both);
    std::optional<LeafIndex> next(LeafIndex l) const;
    std::optional<LeafIndex> prev(LeafIndex l) const;
    void set_len(LeafIndex l, std::uint64_t len);
    // Adds the growth of the run being typed into to the lengths its ancestors cache.
    void flush() const;
    // Makes a run start at `pos` (< total) and returns it.
    LeafIndex cut(std::uint64_t pos);

    // Mutable: a lookup first settles the deferred length change below.
    mutable BTree<StyleRunKind> tree_;
    bool has_style_ = false;
    // Typing changes one run's length per keystroke: its own length changes at once,
    // and the change (wrapping, as the tree's caches add) reaches the lengths its
    // ancestors cache only before the next descent or change of the runs.
    struct PendingLen {
        LeafIndex leaf;
        std::uint64_t diff = 0;
    };
    mutable std::optional<PendingLen> pending_;
    // The run the latest lookup found: typing stays inside one run, and a change of that
    // run's length keeps its start. Any other change of the runs drops it.
    struct LastRun {
        LeafIndex leaf;
        std::uint64_t start = 0;
    };
    mutable std::optional<LastRun> last_run_;
};

}  // namespace vesk
