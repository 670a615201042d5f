// A run of plain values in one op: the history holds the same atoms as single
// inserts at consecutive positions would, at a fraction of the cost per value.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"

namespace vesk {

Result<void> ListHandler::insert_many(std::uint64_t pos, VeskValueList values) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        if (pos > items.size()) return fail(VeskError::out_of_bound(pos, items.size(), VESK_POSITION_INFO()));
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
    auto n = len();
    if (!n.has_value()) return fail(n.error());
    if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    for (const VeskValue& v : values) {
        if (v.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    }
    // An op's length is 32 bits; a longer run goes in as consecutive ops.
    constexpr std::size_t kMaxRun = std::numeric_limits<std::uint32_t>::max();
    std::size_t done = 0;
    while (done < values.size()) {
        const std::size_t take = std::min(kMaxRun, values.size() - done);
        VeskValueList run(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(done)),
                          std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(done + take)));
        const std::uint64_t at = pos + done;
        auto r = handler_detail::record_op(txn, *attached_, RawListInsert{std::move(run), at},
                                           OpHint(OpHint::ListInsert{at, static_cast<std::uint32_t>(take)}));
        if (!r.has_value()) return fail(r.error());
        done += take;
    }
    return {};
}

}  // namespace vesk
