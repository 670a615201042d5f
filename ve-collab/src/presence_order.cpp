/*
 * Stops presence from going back in time when streams arrive out of order. For each record id it
 * remembers the highest stream number seen and drops records from lower ones. Payloads without
 * readable presence records pass unchanged.
 */
#include "ve_collab/presence_order.hpp"

#include <algorithm>
#include <vector>

#include "ve_collab/edit_payload.hpp"
#include "ve_collab/presence.hpp"

namespace ve_collab {

void PresenceOrder::pass(std::uint64_t stream, std::span<const std::uint8_t> payload,
                         const std::function<void(std::span<const std::uint8_t>)>& deliver) {
    const auto view = read_edit_payload(payload);
    std::vector<PresenceRecord> records;
    if (view && view->kind == EditPayloadKind::Presence) records = read_presence_batch(view->body);
    // Held through deliver as well, so that a newer record cannot overtake an older one between
    // the check and the delivery.
    std::lock_guard lock(mutex_);
    if (records.empty()) {
        deliver(payload);
        return;
    }
    std::vector<std::string> fresh;
    for (const PresenceRecord& record : records) {
        auto [it, added] = newest_.try_emplace(record.id, stream);
        // After stream 9, a record with the same id from stream 7 is skipped.
        if (!added && it->second > stream) continue;
        it->second = stream;
        fresh.push_back(write_presence_message(record));
    }
    // The ids with the lowest stream numbers are forgotten first.
    while (newest_.size() > MAX_PRESENCE_ORDER_IDS) {
        newest_.erase(std::min_element(newest_.begin(), newest_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    if (fresh.size() == records.size()) {
        deliver(payload);
    } else if (!fresh.empty()) {
        const std::string body = write_presence_batch(fresh);
        deliver(make_edit_payload(EditPayloadKind::Presence,
                                  std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    }
}

}  // namespace ve_collab
