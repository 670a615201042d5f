#include "vesk/document/store/wrapper.hpp"

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

namespace {

spdlog::logger& log() {
    static spdlog::logger& l = ve_core::log::logger("vesk::document");
    return l;
}

// The element count a list or map value section claims, read before the section is
// decoded, so a budget refuses a hostile count before anything is built for it.
std::uint64_t claimed_count(ByteSpan value_part) {
    ByteSpan cursor = value_part;
    return read_uleb128(cursor).value_or(0);
}

Result<void> charge(compact::DecodeBudget* budget, std::uint64_t n) {
    if (budget == nullptr || n == 0) return {};
    return budget->charge(n);
}

VeskError record_too_large() { return VeskError::decode_error("Decode container record failed: record too large"); }

}  // namespace

// A loaded store holds one wrapper per record: past a few hundred thousand records the
// wrappers alone outgrow the shared cache, and loading and dropping touch every one.
static_assert(sizeof(ContainerWrapper) <= 72, "a wrapper should stay within about one cache line");

RecordHeading RecordHeading::from_arena(ContainerIdx idx, DocArena& arena) {
    RecordHeading h;
    auto parent = arena.get_parent(idx);
    if (parent.has_value() && parent->has_value()) h.parent = arena.idx_to_id(**parent);
    h.depth = arena.get_depth(idx);
    return h;
}

ContainerWrapper ContainerWrapper::make(ContainerState state, DocArena& arena) {
    const ContainerIdx idx = state.idx();
    ContainerWrapper w;
    w.kind_ = idx.get_type();
    if (auto id = arena.idx_to_id(idx)) w.kind_ = id->get_type();
    w.heading_from_arena_ = true;
    w.state_ = ContainerState(std::move(state));
    w.flushed_ = false;
    w.state_only_ = true;
    return w;
}

Result<ContainerWrapper> ContainerWrapper::new_from_bytes(SharedBytes bytes) {
    auto header = record::read_header(bytes.span());
    if (!header.has_value()) return ve_core::unexpected(header.error());
    if (bytes.size() >= RecordOffset::kLimit) return ve_core::unexpected(record_too_large());
    ContainerWrapper w;
    w.kind_ = header->kind;
    w.value_offset_ = header->payload_offset;
    w.set_bytes(std::move(bytes));
    w.flushed_ = true;
    return w;
}

ContainerWrapper::Cold& ContainerWrapper::cold() {
    if (cold_ == nullptr) cold_ = std::make_unique<Cold>();
    return *cold_;
}

record::RecordHeader ContainerWrapper::held_header() const {
    // The header was checked when the wrapper took the record.
    auto header = record::read_header(bytes_.span());
    if (!header.has_value()) fatal("called `Result::unwrap()` on an `Err` value");
    return std::move(*header);
}

std::size_t ContainerWrapper::value_offset() const {
    // Set with the record by `new_from_bytes`; only a change drops it, and a changed
    // wrapper keeps its state, which every reader of the payload takes instead.
    if (!value_offset_.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    return *value_offset_;
}

void ContainerWrapper::keep_header() {
    if (header_kept() || !has_bytes_) return;
    record::RecordHeader header = held_header();
    Cold& c = cold();
    c.depth = header.depth;
    c.parent = std::move(header.parent);
    c.header_kept = true;
}

std::uint64_t ContainerWrapper::depth() const { return header_kept() ? cold_->depth : held_header().depth; }

std::optional<ContainerID> ContainerWrapper::parent() const {
    return header_kept() ? cold_->parent : held_header().parent;
}

Result<void> ContainerWrapper::decode_tree(ContainerIdx idx, compact::DecodeBudget* budget) {
    auto s = TreeState::decode(bytes_.span().subspan(value_offset()), idx, 0, budget);
    if (!s.has_value()) return ve_core::unexpected(s.error());
    state_ = ContainerState(std::move(*s));
    return {};
}

Result<VeskValue> ContainerWrapper::read_value(compact::DecodeBudget* budget) {
    const ByteSpan payload = bytes_.span().subspan(value_offset());
    // The budget is charged by the first read only: a value read again costs the
    // document nothing new.
    const bool first = !has_value_;
    const bool charge_now = first && !value_charged_;
    if (charge_now && (kind_.kind() == ContainerKind::List || kind_.kind() == ContainerKind::Map)) {
        auto charged = charge(budget, claimed_count(payload));
        if (!charged.has_value()) return ve_core::unexpected(charged.error());
    }
    auto part = record::read_value_part(kind_, payload);
    if (!part.has_value()) return ve_core::unexpected(part.error());
    if (!part->value.has_value()) return ve_core::unexpected(tree_not_implemented());
    if (first) {
        if (charge_now && kind_.kind() == ContainerKind::Text) {
            if (const auto* s = part->value->as_string()) {
                auto charged = charge(budget, ve_core::utf8::scalar_count(*s->data));
                if (!charged.has_value()) return ve_core::unexpected(charged.error());
            }
        }
        state_offset_ = value_offset() + part->state_offset;
        has_value_ = true;
    }
    return std::move(*part->value);
}

Result<void> ContainerWrapper::decode_value(ContainerIdx idx, compact::DecodeBudget* budget) {
    if (has_value_ || state_.holds_state() || !has_bytes_) return {};
    // A tree's value comes from its state: the payload is the state alone.
    if (kind_.kind() == ContainerKind::Tree) return decode_tree(idx, budget);
    auto v = read_value(budget);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return {};
}

Result<void> ContainerWrapper::decode_state(ContainerIdx idx, const StateContext& ctx) {
    if (state_.holds_state()) return {};
    if (kind_.kind() == ContainerKind::Tree) {
        if (!has_bytes_) fatal("called `Option::unwrap()` on a `None` value");
        return decode_tree(idx, ctx.budget);
    }
    if (!has_bytes_) fatal("called `Option::unwrap()` on a `None` value");
    // The record is the value's one copy: it is read again here, not kept decoded.
    auto read = read_value(ctx.budget);
    if (!read.has_value()) return ve_core::unexpected(read.error());
    const VeskValue& value = *read;
    if (!state_offset_.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    const ByteSpan state_part = bytes_.span().subspan(*state_offset_);
    switch (kind_.kind()) {
        case ContainerKind::List: {
            auto s = ListState::from_snapshot(idx, value, state_part);
            if (!s.has_value()) return ve_core::unexpected(s.error());
            state_ = ContainerState(std::move(*s));
            return {};
        }
        case ContainerKind::MovableList: {
            auto s = MovableListState::from_snapshot(idx, value, state_part, view_charged_ ? nullptr : ctx.budget);
            if (!s.has_value()) return ve_core::unexpected(s.error());
            state_ = ContainerState(std::move(*s));
            if (cold_ != nullptr) cold_->view.reset();
            return {};
        }
        case ContainerKind::Map: {
            auto s = MapState::decode(idx, value, state_part);
            if (!s.has_value()) return ve_core::unexpected(s.error());
            // Deleted keys were not in the value section: charge them now.
            const auto* m = value.as_map();
            const std::uint64_t live = m != nullptr ? m->data->size() : 0;
            const std::uint64_t all = s->entries().size();
            auto charged = charge(ctx.budget, all > live ? all - live : 0);
            if (!charged.has_value()) return charged;
            state_ = ContainerState(std::move(*s));
            return {};
        }
        case ContainerKind::Text: {
            auto s = RichtextState::from_snapshot(idx, value, state_part, ctx.text_config);
            if (!s.has_value()) return ve_core::unexpected(s.error());
            state_ = ContainerState(std::move(*s));
            return {};
        }
        case ContainerKind::Counter: {
            const double* d = value.as_double();
            if (d == nullptr) fatal("internal error: entered unreachable code: a counter's value is a double");
            state_ = ContainerState(CounterState(idx, *d));
            return {};
        }
        case ContainerKind::Tree: break;
        case ContainerKind::Unknown:
            // Keeps everything after the header, so the record is written back as read.
            state_ = ContainerState(UnknownState::decode(idx, bytes_.span().subspan(value_offset())));
            return {};
    }
    return ve_core::unexpected(tree_not_implemented());
}

Result<const MovableListSnapshotView*> ContainerWrapper::movable_list_view(ContainerIdx idx, const StateContext& ctx) {
    if (kind_.kind() != ContainerKind::MovableList || state_.holds_state() || !has_bytes_) {
        return static_cast<const MovableListSnapshotView*>(nullptr);
    }
    if (const MovableListSnapshotView* v = view()) return v;
    const std::uint64_t max_items =
        ctx.budget != nullptr ? ctx.budget->remaining() : MovableListSnapshotView::kNoItemLimit;
    // More items than the budget has left end the view's walk; building then refuses
    // the record item by item, leaving the budget as a refused decode does.
    // The values stay encoded until one is read.
    std::optional<MovableListSnapshotView> view =
        MovableListSnapshotView::open_encoded(bytes_.span().subspan(value_offset()), max_items);
    if (view.has_value()) {
        if (ctx.budget != nullptr) (void)ctx.budget->charge(view->op_len());
        view_charged_ = ctx.budget != nullptr;
        Cold& c = cold();
        c.view = std::make_unique<MovableListSnapshotView>(std::move(*view));
        return c.view.get();
    }
    auto built = decode_state(idx, ctx);
    if (!built.has_value()) return ve_core::unexpected(built.error());
    return static_cast<const MovableListSnapshotView*>(nullptr);
}

Result<ContainerState*> ContainerWrapper::get_state_mut_decoding(ContainerIdx idx, const StateContext& ctx) {
    auto r = decode_state(idx, ctx);
    if (!r.has_value()) return ve_core::unexpected(r.error());
    keep_header();
    drop_bytes();
    drop_value();
    value_offset_.reset();
    state_offset_.reset();
    flushed_ = false;
    state_only_ = true;
    return &state_;
}

void ContainerWrapper::fill_missing_parent(ContainerIdx idx, DocArena& arena) {
    if (heading_from_arena_) return;  // taken whole when the record is written
    if (cold_ == nullptr || !cold_->header_kept || cold_->parent.has_value()) return;
    auto parent = arena.get_parent(idx);
    if (!parent.has_value() || !parent->has_value()) return;
    cold_->parent = arena.idx_to_id(**parent);
    cold_->depth = arena.get_depth(idx);
}

SharedBytes ContainerWrapper::encode(const RecordHeading* heading) {
    if (has_bytes_) return bytes_;
    if (!state_.holds_state()) fatal("called `Option::unwrap()` on a `None` value");
    SharedBytes out;
    if (heading_from_arena_) {
        if (heading == nullptr) fatal("called `Option::unwrap()` on a `None` value");
        out = encode_record(kind_, heading->depth, heading->parent, state_);
        // The record holds the heading from now on, as a loaded record does.
        heading_from_arena_ = false;
    } else {
        if (cold_ == nullptr || !cold_->header_kept) fatal("called `Option::unwrap()` on a `None` value");
        out = encode_record(kind_, cold_->depth, cold_->parent, state_);
    }
    set_bytes(out);
    state_only_ = false;
    return out;
}

Result<VeskValue> ContainerWrapper::get_value(ContainerIdx idx, const StateContext& ctx) {
    if (state_.holds_state()) {
        log().trace("state");
        return state_.get_value();
    }
    if (!has_bytes_) fatal("called `Option::unwrap()` on a `None` value");
    if (kind_.kind() == ContainerKind::Tree) {
        auto r = decode_tree(idx, ctx.budget);
        if (!r.has_value()) return ve_core::unexpected(r.error());
        return state_.get_value();
    }
    // Read from the record each time: the record is the stored value already, and a
    // decoded copy kept beside it would double what a loaded document holds.
    log().trace("value");
    return read_value(ctx.budget);
}

SharedBytes encode_record(ContainerType kind, std::uint64_t depth, const std::optional<ContainerID>& parent,
                          ContainerState& state) {
    ByteVec out;
    record::write_header(out, kind, depth, parent);
    switch (state.kind()) {
        case record::StateKind::List: record::write_list_payload(out, *state.as<ListState>()); break;
        case record::StateKind::MovableList: record::write_movable_list_payload(out, *state.as<MovableListState>()); break;
        case record::StateKind::Map: record::write_map_payload(out, *state.as<MapState>()); break;
        case record::StateKind::Richtext: state.as<RichtextState>()->write_snapshot(out); break;
        case record::StateKind::Tree: state.as<TreeState>()->encode(out); break;
        case record::StateKind::Counter: record::write_counter_payload(out, *state.as<CounterState>()); break;
        case record::StateKind::Unknown: record::write_unknown_payload(out, *state.as<UnknownState>()); break;
    }
    return SharedBytes(std::move(out));
}

}  // namespace vesk
