#pragma once
// Reading and editing a list container, attached or detached. Every insert and every
// deleted element is one op of length 1, except that insert_many records its run
// of values as one op.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class Handler;
struct DetachedListContent;
using HandlerOrValue = std::variant<VeskValue, Handler>;

class ListHandler {
public:
    using Detached = DetachedState<DetachedListContent>;

    explicit ListHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static ListHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    ContainerID id() const;
    std::optional<AttachedHandler> attached_copy() const;

    Result<std::uint64_t> len() const;
    Result<std::optional<HandlerOrValue>> get(std::uint64_t index) const;
    Result<VeskValue> get_value() const;

    Result<void> insert(std::uint64_t pos, VeskValue value);
    Result<void> insert_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value);
    // Plain values inserted at `pos` in order, recorded as one op (bounds and refusals
    // as insert; nothing is recorded when any is refused).
    Result<void> insert_many(std::uint64_t pos, VeskValueList values);
    Result<void> insert_many_with_txn(Transaction& txn, std::uint64_t pos, VeskValueList values);
    Result<Handler> insert_container(std::uint64_t pos, Handler child);
    Result<Handler> insert_container_with_txn(Transaction& txn, std::uint64_t pos, Handler child);
    Result<void> delete_(std::uint64_t pos, std::uint64_t len);
    Result<void> delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len);

    Result<ListHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

    // The shared detached state (a detached movable list uses the same form).
    const std::shared_ptr<Detached>& detached_state() const noexcept { return detached_; }

private:
    friend class MovableListHandler;
    explicit ListHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
