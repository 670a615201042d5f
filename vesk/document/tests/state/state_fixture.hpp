/*
 * Gives tests a working DocumentState with short calls that push ops through it, and a key-value
 * wrapper that counts traffic. An edit helper builds a raw op and hands it to op(), which stores
 * the content in the arena, applies it as peer 1 and moves the counters on success. Ids from
 * next_child therefore match the op that follows. CountingKv sits in front of a MemKvStore and
 * adds to counters owned by the test.
 */
#pragma once
// A document state over its own arena and a live document stand-in, with helpers that
// make local edits the way a transaction does (values and text stored in the arena,
// op ids counted up).
#include <atomic>
#include <memory>
#include <string>

#include "vesk/containers/richtext/style.hpp"
#include "vesk/document/state/document_state.hpp"

namespace vesk::testing {

class FakeDocument : public DocLifecycle {
protected:
    // Nothing is torn down here, so releasing the last handle has no effect.
    void on_last_handle_released() noexcept override {}
};

// Counts reads and writes of the key-value store it wraps.
class CountingKv final : public KvStore {
public:
    explicit CountingKv(std::unique_ptr<KvStore> inner) : inner_(std::move(inner)) {}
    // Either pointer may be null, which turns that count off. The counters are borrowed, so they
    // have to outlive the store; declaring them before the fixture does that.
    static std::shared_ptr<InnerStore::KvCell> make(std::atomic<int>* reads, std::atomic<int>* writes) {
        auto kv = std::make_unique<CountingKv>(std::make_unique<MemKvStore>(4096, CompressionType::LZ4, false));
        kv->reads_ = reads;
        kv->writes_ = writes;
        return std::make_shared<InnerStore::KvCell>(std::move(kv));
    }

    std::string debug() const override { return inner_->debug(); }
    Result<std::optional<SharedBytes>> get(ByteSpan key) const override {
        if (reads_ != nullptr) ++*reads_;
        return inner_->get(key);
    }
    void set(ByteSpan key, SharedBytes value) override {
        if (writes_ != nullptr) ++*writes_;
        inner_->set(key, std::move(value));
    }
    // Passed through without counting, as are remove and the imports, so the write count stands
    // for calls to set.
    Result<bool> compare_and_swap(ByteSpan key, std::optional<ByteSpan> expected, SharedBytes value) override {
        return inner_->compare_and_swap(key, expected, std::move(value));
    }
    Result<std::optional<SharedBytes>> remove(ByteSpan key) override { return inner_->remove(key); }
    Result<bool> contains_key(ByteSpan key) const override {
        if (reads_ != nullptr) ++*reads_;
        return inner_->contains_key(key);
    }
    // Opening a scan counts as one read, however many entries are then taken from it.
    Result<std::unique_ptr<KvScan>> scan(const Bound& start, const Bound& end) const override {
        if (reads_ != nullptr) ++*reads_;
        return inner_->scan(start, end);
    }
    Result<std::size_t> len() const override { return inner_->len(); }
    std::uint64_t size() const override { return inner_->size(); }
    Result<SharedBytes> export_all() override { return inner_->export_all(); }
    Result<bool> import_all_checked(SharedBytes bytes) override { return inner_->import_all_checked(std::move(bytes)); }
    // The copy is made from the inner store, so traffic on it is not counted.
    std::shared_ptr<KvStore> clone_store() const override { return inner_->clone_store(); }

private:
    std::unique_ptr<KvStore> inner_;
    std::atomic<int>* reads_ = nullptr;
    std::atomic<int>* writes_ = nullptr;
};

inline DocConfig config_with_styles() {
    DocConfig c;
    *c.text_style_config->write() = std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
    return c;
}

struct StateFixture {
    explicit StateFixture(std::shared_ptr<InnerStore::KvCell> kv = InnerStore::new_kv())
        : arena(std::make_shared<DocArena>()),
          config(config_with_styles()),
          peer(std::make_shared<std::atomic<PeerID>>(1)),
          handle(DocHandle::adopt(std::make_shared<FakeDocument>())),
          state(arena, config, peer, handle.downgrade(), std::move(kv)) {}

    ContainerIdx root(const char* name, ContainerType type) {
        return *arena->id_to_idx(ContainerID::root(InternalString(name), type));
    }
    ContainerIdx idx_of(const ContainerID& id) { return *arena->id_to_idx(id); }
    ContainerID id_of(ContainerIdx idx) { return *arena->idx_to_id(idx); }
    // The id a container created by the next op would have.
    ContainerID next_child(ContainerType type) const { return ContainerID::normal(1, counter, type); }

    Result<void> op(ContainerIdx idx, RawOpContent raw) {
        // prepare_op_content consumes its argument, and apply_local_op needs the raw op as well as
        // the stored one, so the copy is given away.
        RawOpContent copy = raw;
        auto stored = arena->prepare_op_content(std::move(copy));
        if (!stored.has_value()) return ve_core::unexpected(stored.error());
        const IdFull id{1, lamport, counter};
        auto r = state.apply_local_op(idx, raw, *stored, id);
        // The counters move on success alone, so a refused op leaves no gap and next_child stays
        // right. An op takes as many ids as it has atoms: counter 4 with an atom_len of 3 goes to
        // 7.
        if (r.has_value()) {
            counter += static_cast<Counter>(raw.atom_len());
            lamport += static_cast<Lamport>(raw.atom_len());
        }
        return r;
    }
    Result<void> map_set(ContainerIdx map, const char* key, std::optional<VeskValue> v) {
        return op(map, RawOpContent(OpContent(MapKeySet{InternalString(key), std::move(v)})));
    }
    // Creates a child container under `key` and returns its index.
    ContainerIdx map_child(ContainerIdx map, const char* key, ContainerType type) {
        ContainerID child = next_child(type);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one. After a failure the child's index is still returned.
        EXPECT_TRUE(map_set(map, key, VeskValue(child)).has_value());
        return idx_of(child);
    }
    Result<void> list_insert(ContainerIdx list, std::uint64_t pos, VeskValueList values) {
        return op(list, RawOpContent(RawListInsert{std::move(values), pos}));
    }
    Result<void> text_insert(ContainerIdx text, std::uint32_t pos, std::string s) {
        return op(text, RawOpContent(RawTextInsert{std::move(s), pos}));
    }
    Result<void> counter_add(ContainerIdx c, double v) { return op(c, RawOpContent(OpContent(CounterAdd{v}))); }

    // A failed read becomes nullopt, while a null value comes back as a value, so a test can tell
    // the two apart.
    std::optional<VeskValue> value(ContainerIdx idx) {
        auto v = state.store().get_value(idx);
        if (!v.has_value()) return std::nullopt;
        return *v;
    }

    // Members are built in this order. The state takes the arena, config, peer cell and handle in
    // its constructor, so it has to be declared after them.
    std::shared_ptr<DocArena> arena;
    DocConfig config;
    DocumentState::PeerCell peer;
    DocHandle handle;
    DocumentState state;
    Counter counter = 0;
    Lamport lamport = 0;
};

}  // namespace vesk::testing
