#pragma once
// Reading and editing a movable list. Callers give user indexes (visible elements);
// the recorded ops carry op indexes (every list position the state keeps), their
// hints user indexes.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class MovableListHandler {
public:
    using Detached = ListHandler::Detached;

    explicit MovableListHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static MovableListHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    ContainerID id() const;
    std::optional<AttachedHandler> attached_copy() const;

    Result<std::uint64_t> len() const;
    Result<std::optional<HandlerOrValue>> get(std::uint64_t index) const;
    Result<VeskValue> get_value() const;

    Result<void> insert(std::uint64_t pos, VeskValue value);
    Result<void> insert_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value);
    Result<Handler> insert_container(std::uint64_t pos, Handler child);
    Result<Handler> insert_container_with_txn(Transaction& txn, std::uint64_t pos, Handler child);
    Result<void> delete_(std::uint64_t pos, std::uint64_t len);
    Result<void> delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len);
    // Moves the element at user index `from` so that it ends at user index `to`.
    Result<void> mov(std::uint64_t from, std::uint64_t to);
    Result<void> mov_with_txn(Transaction& txn, std::uint64_t from, std::uint64_t to);
    // Replaces the value of the element at user index `pos`.
    Result<void> set(std::uint64_t pos, VeskValue value);
    Result<void> set_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value);

    Result<MovableListHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

    const std::shared_ptr<Detached>& detached_state() const noexcept { return detached_; }

private:
    explicit MovableListHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}
    // The detached form viewed as a list (both kinds share it).
    ListHandler as_detached_list() const { return ListHandler(detached_); }

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
