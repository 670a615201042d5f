#include "vesk/document/store/inner_store.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/kv/iter.hpp"

namespace vesk {

namespace {

ByteSpan text_bytes(std::string_view s) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

bool is_frontiers_key(ByteSpan key) { return SharedBytes::equal(key, text_bytes(InnerStore::kFrontiersKey)); }

}  // namespace

std::shared_ptr<InnerStore::KvCell> InnerStore::new_kv() {
    auto kv = std::make_unique<MemKvStore>(4096, kDocumentCompression, false);
    kv->set_compression_level(document_compression_level());
    kv->set_favor_decode_speed(true);
    kv->set_release_read_blocks(true);
    return std::make_shared<KvCell>(std::move(kv));
}

InnerStore::InnerStore(std::shared_ptr<DocArena> arena, DocConfig config, std::shared_ptr<KvCell> kv)
    : arena_(std::move(arena)), config_(std::move(config)), kv_(std::move(kv)) {}

Result<ContainerID> record_key_to_id(ByteSpan key, ByteVec& scratch) {
    auto id = container_id_from_bytes(key);
    if (!id.has_value()) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    scratch.clear();
    write_container_id_bytes(scratch, *id);
    if (!SharedBytes::equal(scratch, key)) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    return *id;
}

Result<ContainerID> record_key_to_id(ByteSpan key) {
    ByteVec scratch;
    return record_key_to_id(key, scratch);
}

Result<ContainerWrapper> wrapper_from_record(const ContainerID& id, SharedBytes record) {
    auto w = ContainerWrapper::new_from_bytes(std::move(record));
    if (!w.has_value()) return w;
    if (w->kind() != id.get_type()) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    return w;
}

ContainerWrapper* InnerStore::get_wrapper(ContainerIdx idx) {
    return store_.find(idx);
}

ContainerWrapper& InnerStore::insert(ContainerIdx idx, ContainerWrapper wrapper) {
    return *store_.try_emplace(idx, std::move(wrapper)).first;
}

Result<bool> InnerStore::holds_no_records() const {
    auto kv = kv_->lock();
    auto scan = (*kv)->scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return ve_core::unexpected(scan.error());
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value()) return ve_core::unexpected(step.error());
        if (!step->has_value()) return true;
        if (!is_frontiers_key((*step)->first)) return false;
    }
}

Result<bool> InnerStore::clear_if_no_records() {
    auto none = holds_no_records();
    if (!none.has_value() || !*none) return none;
    auto fresh = new_kv();
    auto kv = kv_->lock();
    std::swap(*kv, *fresh->lock());
    return true;
}

std::uint8_t InnerStore::charged(ContainerIdx idx) const noexcept {
    const std::size_t at = idx.to_index();
    return at < charged_.size() ? charged_[at] : 0;
}

void InnerStore::note_charged(ContainerIdx idx, std::uint8_t what) {
    const std::size_t at = idx.to_index();
    if (at >= charged_.size()) charged_.resize(at + 1, 0);
    charged_[at] |= what;
}

Result<std::optional<std::pair<ContainerID, SharedBytes>>> InnerStore::stored_record(ContainerIdx idx) {
    using Found = std::optional<std::pair<ContainerID, SharedBytes>>;
    auto id = arena_->idx_to_id(idx);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    const ByteVec key = container_id_to_bytes(*id);
    Result<std::optional<SharedBytes>> found = std::optional<SharedBytes>();
    {
        auto kv = kv_->lock();
        found = (*kv)->get(key);
    }
    if (!found.has_value()) return ve_core::unexpected(found.error());
    if (!found->has_value()) return Found();
    return Found(std::in_place, std::move(*id), std::move(**found));
}

Result<void> InnerStore::charge_record(ContainerIdx idx) {
    if (budget_ == nullptr || (charged(idx) & kRecordCharged) != 0) return {};
    auto charged = budget_->charge(1);
    if (!charged.has_value()) return charged;
    ++records_charged_;
    note_charged(idx, kRecordCharged);
    return {};
}

Result<ContainerWrapper*> InnerStore::get_wrapper_loaded(ContainerIdx idx) {
    if (ContainerWrapper* w = store_.find(idx)) return w;
    if (all_loaded_) return static_cast<ContainerWrapper*>(nullptr);
    auto found = stored_record(idx);
    if (!found.has_value()) return ve_core::unexpected(found.error());
    if (!found->has_value()) return static_cast<ContainerWrapper*>(nullptr);
    auto charged = charge_record(idx);
    if (!charged.has_value()) return ve_core::unexpected(charged.error());
    auto w = wrapper_from_record((*found)->first, std::move((*found)->second));
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if ((this->charged(idx) & kValueCharged) != 0) w->mark_value_charged();
    return store_.try_emplace(idx, std::move(*w)).first;
}

void InnerStore::forget_from(std::uint32_t first) {
    if (store_.forget_from(first) > 0) all_loaded_ = false;
    if (charged_.size() > first) charged_.resize(first);
}

Result<std::optional<VeskValue>> InnerStore::read_unloaded_value(ContainerIdx idx, const StateContext& ctx) {
    auto found = stored_record(idx);
    if (!found.has_value()) return ve_core::unexpected(found.error());
    if (!found->has_value()) return std::optional<VeskValue>();
    auto charged = charge_record(idx);
    if (!charged.has_value()) return ve_core::unexpected(charged.error());
    // A wrapper of the moment: the same checks and decode as a kept one, dropped with
    // the record when the value is out.
    auto w = wrapper_from_record((*found)->first, std::move((*found)->second));
    if (!w.has_value()) return ve_core::unexpected(w.error());
    const bool value_charged = (this->charged(idx) & kValueCharged) != 0;
    if (value_charged) w->mark_value_charged();
    auto v = w->get_value(idx, ctx);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    if (budget_ != nullptr && !value_charged) note_charged(idx, kValueCharged);
    return std::optional<VeskValue>(std::move(*v));
}

Result<void> InnerStore::load_all() {
    if (all_loaded_) return {};
    // Each key becomes its id as the scan yields it, so the key's buffer is released
    // at once (and reused by the next) instead of every key living until the end. Each
    // record becomes its wrapper as the scan yields it too, while its block is still in
    // cache: a large store's records do not fit in cache, and a second pass over them
    // would fetch every one from memory again. The wrapper goes straight to its final
    // place in the table, where its index finds it once the ids are registered. A bad
    // key stops the walk where it stands; the records before it still become wrappers
    // below, so a bad record before it reports first, as in one pass.
    ByteVec scratch;
    std::vector<ContainerID> ids;
    std::vector<std::uint32_t> places;                           // of the records that parse, in key order
    std::vector<std::pair<std::size_t, VeskError>> bad_records;  // key position and error of the others
    std::optional<VeskError> bad_key;
    std::uint64_t scanned = 0;
    auto drop_from = [&](std::size_t first) {
        for (std::size_t j = first; j < places.size(); ++j) store_.drop_unbound(places[j]);
    };
    {
        auto kv = kv_->lock();
        // No reserve from the store's length: that is a whole scan (every block
        // decompressed) of its own. The blocks are read once: each lives while its
        // records' wrappers hold it, and the block cache is left to point reads, so a
        // large store does not also keep every block in it until the store is dropped.
        auto scan = (*kv)->scan_once(Bound::unbounded(), Bound::unbounded());
        if (!scan.has_value()) return ve_core::unexpected(scan.error());
        while (true) {
            auto step = (*scan)->next();
            if (!step.has_value()) {
                drop_from(0);
                return ve_core::unexpected(step.error());
            }
            if (!step->has_value()) break;
            KvEntry& entry = **step;
            if (is_frontiers_key(entry.first)) continue;
            // As many records as single reads already charged are not charged again.
            if (budget_ != nullptr && ++scanned > records_charged_) {
                auto charged = budget_->charge(1);
                if (!charged.has_value()) {
                    drop_from(0);
                    return ve_core::unexpected(charged.error());
                }
            }
            auto id = record_key_to_id(entry.first, scratch);
            if (!id.has_value()) {
                bad_key = id.error();
                break;
            }
            auto w = wrapper_from_record(*id, std::move(entry.second));
            if (w.has_value()) {
                places.push_back(store_.append_unbound(std::move(*w)));
            } else {
                bad_records.emplace_back(ids.size(), std::move(w.error()));
            }
            ids.push_back(std::move(*id));
        }
    }
    // The arena is reached with the key-value store unlocked: its parent resolver
    // takes that lock. Every id is registered under one arena hold, then the wrappers
    // are bound to their indexes. A container that already has a wrapper keeps it and
    // its record is not looked at, so only a bad record without one fails the load.
    arena_->reserve_containers(ids.size());
    store_.reserve_indexes(std::size_t{arena_->container_count()} + ids.size());
    std::vector<ContainerIdx> idxs;
    idxs.reserve(ids.size());
    auto registered = arena_->ids_to_idxs(ids, idxs);
    std::size_t next_place = 0;
    auto bad = bad_records.begin();
    for (std::size_t k = 0; k < idxs.size(); ++k) {
        if (bad != bad_records.end() && bad->first == k) {
            if (!store_.contains(idxs[k])) {
                drop_from(next_place);
                return ve_core::unexpected(std::move(bad->second));
            }
            ++bad;
            continue;
        }
        store_.bind(idxs[k], places[next_place++]);
    }
    drop_from(next_place);  // of ids the arena did not register
    if (!registered.has_value()) return registered;
    if (bad_key.has_value()) return ve_core::unexpected(std::move(*bad_key));
    all_loaded_ = true;
    return {};
}

InnerStore::StoredForm InnerStore::stored_form(ContainerIdx idx, ContainerWrapper& wrapper) {
    std::optional<RecordHeading> heading;
    if (wrapper.heading_from_arena()) {
        heading = RecordHeading::from_arena(idx, *arena_);
    } else {
        wrapper.fill_missing_parent(idx, *arena_);
    }
    auto id = arena_->idx_to_id(idx);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    if (const ContainerState* st = wrapper.state(); st != nullptr) {
        if (id->is_root() && st->is_state_empty() && config_.hidden_empty_roots->read()->contains(*id)) {
            return StoredForm{StoredForm::Kind::Untouched, SharedBytes()};
        }
        // An empty list, map (no key, deleted ones included), text or tree (no node,
        // deleted ones included) and a counter at zero are what no record means: they
        // are left out, so that a document whose empty child was created or emptied
        // here saves what one that only received the history saves.
        const ContainerKind kind = idx.get_type().kind();
        const CounterState* counter = st->as<CounterState>();
        const bool empty = counter != nullptr
                               ? counter->value() == 0.0
                               : st->is_state_empty() && (kind == ContainerKind::List || kind == ContainerKind::Map ||
                                                          kind == ContainerKind::Text || kind == ContainerKind::Tree);
        if (empty) return StoredForm{StoredForm::Kind::NoRecord, SharedBytes()};
    }
    return StoredForm{StoredForm::Kind::Record, wrapper.encode(heading ? &*heading : nullptr)};
}

std::size_t InnerStore::encode_all() {
    // Records are made with the key-value store unlocked and stored under one hold
    // after: making one asks the arena (ids, headings, parents), and the arena's
    // parent resolver takes the store's lock while the arena's own is held, so the
    // other order could deadlock against a writer on another thread. New containers
    // take their headings in the order this pass meets them.
    struct Write {
        ByteVec key;
        std::optional<SharedBytes> record;  // none: no record means this state
        ContainerWrapper* wrapper;
    };
    std::vector<Write> writes;
    for (auto [idx, wrapper] : store_) {
        if (wrapper.flushed()) continue;
        StoredForm form = stored_form(idx, wrapper);
        if (form.kind == StoredForm::Kind::Untouched) continue;
        auto id = arena_->idx_to_id(idx);
        ByteVec key = container_id_to_bytes(*id);
        if (form.kind == StoredForm::Kind::NoRecord) {
            writes.push_back(Write{std::move(key), std::nullopt, nullptr});
        } else {
            writes.push_back(Write{std::move(key), std::move(form.record), &wrapper});
        }
    }
    std::size_t written = 0;
    auto kv = kv_->lock();
    for (Write& w : writes) {
        if (!w.record.has_value()) {
            (void)(*kv)->remove(w.key);
            continue;
        }
        (*kv)->set(w.key, std::move(*w.record));
        w.wrapper->set_flushed(true);
        ++written;
    }
    return written;
}

Result<std::optional<Frontiers>> InnerStore::decode(SharedBytes bytes) {
    std::optional<Frontiers> version;
    {
        auto kv = kv_->lock();
        auto empty = (*kv)->is_empty();
        VESK_CHECK(empty.has_value() && *empty, "assertion failed: self.kv.is_empty()");
        auto imported = (*kv)->import_all(std::move(bytes));
        if (!imported.has_value()) return ve_core::unexpected(VeskError::decode_error(imported.error()));
        auto fr = (*kv)->remove(text_bytes(kFrontiersKey));
        if (!fr.has_value()) return ve_core::unexpected(fr.error());
        if (fr->has_value()) {
            auto f = Frontiers::decode(**fr);
            if (!f.has_value()) return ve_core::unexpected(f.error());
            version = std::move(*f);
        }
    }
    // The resolver answers a container's parent from its record, so parents of
    // containers never loaded are still known.
    std::shared_ptr<KvCell> cell = kv_;
    arena_->set_parent_resolver([cell](const ContainerID& id) -> std::optional<ContainerID> {
        std::optional<SharedBytes> rec;
        {
            auto kv = cell->lock();
            auto got = (*kv)->get(container_id_to_bytes(id));
            if (!got.has_value() || !got->has_value()) return std::nullopt;
            rec = std::move(**got);
        }
        auto header = record::read_header(rec->span());
        if (!header.has_value()) return std::nullopt;
        return header->parent;
    });
    store_.clear();
    all_loaded_ = false;
    records_charged_ = 0;
    charged_.clear();
    return version;
}

}  // namespace vesk
