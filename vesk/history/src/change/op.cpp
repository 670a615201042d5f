/*
 * Wraps the content of an op, which is a list edit, a map set, a tree op or future content, and
 * ties it to a counter and a container. Only list contents can be cut or merged, so that work
 * passes through to ListOp and the others accept nothing but a whole cut. The later functions view
 * an op within its change, estimate its size and report the containers its content refers to.
 */
#include "vesk/history/change/op.hpp"

#include <fmt/format.h>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

// --- OpContent ---

std::uint8_t OpContent::tag() const noexcept {
    // List ops bring their own tag, taken as 0 to 6 by list_op_storage_size, so the other kinds go
    // on from 7.
    switch (v_.index()) {
        case 0: return std::get<ListOp>(v_).tag();
        case 1: return 7;
        case 2: return 8;
        default: return 9;
    }
}

OpContent OpContent::slice(std::uint64_t from, std::uint64_t to) const {
    if (const auto* l = as_list()) return l->slice(from, to);
    VESK_CHECK(from == 0 && to == 1, "assertion failed: from == 0 && to == 1");
    return *this;
}

// False for map, tree and future contents, which is why push_op may dereference as_list after a
// yes.
bool list_op_mergeable(const OpContent& a, const OpContent& b) noexcept {
    const ListOp* la = a.as_list();
    const ListOp* lb = b.as_list();
    return la != nullptr && lb != nullptr && la->can_merge(*lb);
}

// --- CrdtOp ---

void CrdtOp::atom_len_overflow() { fatal("atom length does not fit in 31 bits"); }

CrdtOp CrdtOp::slice(std::uint64_t from, std::uint64_t to) const {
    VESK_CHECK(from < to, "assertion failed: from < to");
    VESK_CHECK(to <= atom_len(), "assertion failed: to <= self.atom_len()");
    // The counter moves with the cut: an op at 20 sliced from 3 starts at 23.
    return CrdtOp(counter_add_saturating(counter, static_cast<std::int64_t>(from)), container, content.slice(from, to));
}

// --- RawOpContent ---

std::uint64_t RawOpContent::atom_len() const noexcept {
    if (const auto* l = std::get_if<RawListInsert>(&v)) return l->values.size();
    if (const auto* t = std::get_if<RawTextInsert>(&v)) {
        std::uint64_t n = 0;
        // UTF-8 continuation bytes have the top bits 10, so counting the other bytes counts
        // scalars: é is 0xC3 0xA9 and adds 1.
        for (char c : t->text) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
        return n;
    }
    return std::get<OpContent>(v).atom_len();
}

// --- ContextOp ---

ContextOp ContextOp::from_change(const CrdtOp& op, const CrdtChange& change) {
    // Lamport rises in step with the counter inside a change: with the change at counter 100 and
    // lamport 40, an op at 103 gets 43.
    const auto offset = static_cast<std::uint32_t>(static_cast<std::int64_t>(op.counter) - change.id.counter);
    const CrdtOp& borrowed = op;
    // The result is given a pointer to op and not a copy, so op must outlive it.
    return ContextOp(&borrowed, change.id.peer, change.timestamp, change.lamport + offset, 0, op.atom_len());
}

ContextOp::OpRef ContextOp::op() const {
    OpRef out;
    const CrdtOp& held = raw_op();
    // An uncut op is lent out without a copy; a partial range needs an owned slice.
    if (start == 0 && end == held.atom_len()) {
        out.ref_ = &held;
    } else {
        out.owned_.emplace(held.slice(start, end));
    }
    return out;
}

// --- sizes and created containers ---

std::size_t list_op_storage_size(const OpContent& content, ContainerType kind) {
    // The container kind matters only for tag 0, where 10 atoms count 40 in a list and 10 in text;
    // other kinds of container are fatal there.
    switch (content.tag()) {
        case 0: {
            const auto& ins = *content.as_list()->get_if<ListOp::Insert>();
            const std::size_t n = ins.slice.atom_len();
            if (kind == ContainerType::List || kind == ContainerType::MovableList) return n * 4;
            if (kind == ContainerType::Text) return n;
            fatal(fmt::format("list insert in a container of kind {}", to_string(kind)));
        }
        // Text counts in stored bytes, not in scalars.
        case 1: return content.as_list()->get_if<ListOp::InsertText>()->slice.size();
        case 2: return 8;
        case 3: return 8;
        case 4: return 7;
        case 5: return 10;
        case 6: return 1;
        case 7: return 3;
        case 8: return 8;
        default: return content.as_future()->variant_code() == 0 ? 4 : 6;
    }
}

void for_each_created_container(const OpContent& content, const DocArena& arena,
                                const std::function<void(const ContainerID&)>& callback) {
    if (const ListOp* l = content.as_list()) {
        if (const auto* ins = l->get_if<ListOp::Insert>()) {
            // An unknown slice has no arena range to look up.
            if (ins->slice.is_unknown() || ins->slice.atom_len() == 0) return;
            auto values = arena.get_values(ins->slice.start, ins->slice.end);
            VESK_CHECK(values.has_value(), "inserted values are not in the arena");
            for (const VeskValue& v : *values) {
                if (const auto id = v.as_container()) callback(*id);
            }
        } else if (const auto* set = l->get_if<ListOp::Set>()) {
            if (const auto id = set->value.as_container()) callback(*id);
        }
        return;
    }
    if (const MapKeySet* m = content.as_map()) {
        if (m->value.has_value()) {
            if (const auto id = m->value->as_container()) callback(*id);
        }
        return;
    }
    if (const TreeNodeOp* t = content.as_tree()) {
        // The id of a node's map container is built from the target's peer and counter, so no
        // arena lookup is needed.
        if (t->op) callback(ContainerID::normal(t->op.target().peer, t->op.target().counter, ContainerType::Map));
    }
}

// --- Debug forms ---

std::string debug_string(const OpContent& c) {
    if (const ListOp* l = c.as_list()) return debug_string(*l);
    if (const MapKeySet* m = c.as_map()) {
        return fmt::format("MapKeySet {{ key: {}, value: {} }}", debug_string(m->key),
                           m->value ? fmt::format("Some({})", debug_string(*m->value)) : std::string("None"));
    }
    if (const TreeNodeOp* t = c.as_tree()) {
        return fmt::format("TreeNodeOp({})", t->op ? debug_string(*t->op) : std::string("None"));
    }
    const FutureContent& f = *c.as_future();
    if (const auto* add = std::get_if<CounterAdd>(&f.v)) return fmt::format("CounterAdd({})", add->value);
    const auto& u = std::get<UnknownContent>(f.v);
    return fmt::format("UnknownContent {{ prop: {}, kind: {}, len: {} }}", u.prop, u.value ? u.value->kind : 0,
                       u.value ? u.value->bytes.size() : 0);
}

std::string debug_string(const CrdtOp& op) {
    return fmt::format("CrdtOp {{ counter: {}, container: {}, content: {} }}", op.counter, debug_string(op.container),
                       debug_string(op.content));
}

}  // namespace vesk
