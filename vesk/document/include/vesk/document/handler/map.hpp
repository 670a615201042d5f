#pragma once
// Reading and editing a map container: attached (every write joins the document's
// pending transaction) or detached (a free-standing map written into a document when
// it is inserted as a child).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class Handler;
struct DetachedMapContent;
using HandlerOrValue = std::variant<VeskValue, Handler>;

class MapHandler {
public:
    using Detached = DetachedState<DetachedMapContent>;

    explicit MapHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static MapHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    // The container id; a detached map shows the placeholder id of its kind.
    ContainerID id() const;
    // Where a detached map was last written (none for an attached one or one never inserted).
    std::optional<AttachedHandler> attached_copy() const;

    Result<void> insert(std::string_view key, VeskValue value);
    Result<void> insert_with_txn(Transaction& txn, std::string_view key, VeskValue value);
    Result<Handler> insert_container(std::string_view key, Handler child);
    Result<Handler> insert_container_with_txn(Transaction& txn, std::string_view key, Handler child);
    Result<void> delete_(std::string_view key);
    Result<void> delete_with_txn(Transaction& txn, std::string_view key);

    Result<std::optional<VeskValue>> get_raw(std::string_view key) const;
    Result<std::optional<HandlerOrValue>> get(std::string_view key) const;
    Result<VeskValue> get_value() const;
    // The live keys in key byte order.
    Result<std::vector<std::string>> keys() const;
    Result<std::uint64_t> len() const;

    Result<MapHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

    // The shared detached state (none for an attached map).
    const std::shared_ptr<Detached>& detached_state() const noexcept { return detached_; }

private:
    explicit MapHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
