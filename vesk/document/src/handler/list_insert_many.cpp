// A run of plain values in one op: the history holds the same atoms as single
// inserts at consecutive positions would, at a fraction of the cost per value.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "vesk/containers/list/list_state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/write_hold.hpp"

namespace vesk {

Result<void> ListHandler::insert_many(std::uint64_t pos, VeskValueList values) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        if (pos > items.size()) return fail(VeskError::out_of_bound(pos, items.size(), VESK_POSITION_INFO()));
        if (pos == items.size()) {
            // At the end (a list filled in order): the values go straight in.
            const std::size_t need = items.size() + values.size();
            if (need > items.capacity()) items.reserve(std::max(need, 2 * items.capacity()));
            items.insert(items.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
            return {};
        }
        std::vector<HandlerOrValue> run;
        run.reserve(values.size());
        for (VeskValue& v : values) run.emplace_back(std::move(v));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(run.begin()),
                     std::make_move_iterator(run.end()));
        return {};
    }
    return handler_detail::with_txn(attached_->inner(), [&](Transaction& txn) {
        return insert_many_with_txn(txn, pos, std::move(values));
    });
}

Result<void> ListHandler::insert_many_with_txn(Transaction& txn, std::uint64_t pos, VeskValueList values) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    // One hold of the state for the bound check and every op.
    handler_detail::WriteHold hold(txn, *attached_);
    auto l = handler_detail::state_as<ListState>(hold.state(), attached_->idx);
    if (!l.has_value()) return fail(l.error());
    const std::uint64_t n = (*l)->len();
    if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
    for (const VeskValue& v : values) {
        if (v.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    }
    // An op's length is 32 bits; a longer run goes in as consecutive ops.
    constexpr std::size_t kMaxRun = std::numeric_limits<std::uint32_t>::max();
    if (values.size() <= kMaxRun) {
        if (values.empty()) return {};
        const auto take = static_cast<std::uint32_t>(values.size());
        return hold.record(RawListInsert{std::move(values), pos}, OpHint(OpHint::ListInsert{pos, take}));
    }
    std::size_t done = 0;
    while (done < values.size()) {
        const std::size_t take = std::min(kMaxRun, values.size() - done);
        VeskValueList run(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(done)),
                          std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(done + take)));
        const std::uint64_t at = pos + done;
        auto r = hold.record(RawListInsert{std::move(run), at}, OpHint(OpHint::ListInsert{at, static_cast<std::uint32_t>(take)}));
        if (!r.has_value()) return fail(r.error());
        done += take;
    }
    return {};
}

}  // namespace vesk
