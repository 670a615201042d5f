/*
 * Turns presence records into JSON and back, and keeps the latest record of each other participant
 * with the time it arrived. Bodies go through read_presence_batch into PresenceMap::receive, which
 * decides by role whose records count, and then into store, which applies the size limits. Readers
 * get only entries that are still fresh. The two free functions at the end tie this to the active
 * session: one puts the own record in the outbox, the other reads the session's map.
 */
#include "ve_collab/presence.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/json/number_format.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/value.hpp"

namespace ve_collab {
namespace {

// JSON has no infinity or NaN, so these become null; record_of then finds no number and leaves the
// field at its default.
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The search for a fraction starts here, because text already in the buffer may hold a dot or
    // an e of its own. A value written as 4 becomes 4.0.
    const std::size_t start = out.size();
    ve_core::json::append_f64(out, v);
    // Always a fraction or an exponent, so the reader sees a float.
    if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

}  // namespace

std::string presence_id(const EndpointId& id) {
    return hex_string(std::span<const std::uint8_t>(id.data(), 6));
}

// The closing brace must stay the last character: write_presence_batch cuts it off to add a
// member.
std::string write_presence_message(const PresenceRecord& record) {
    std::string out;
    out.reserve(64 + record.name.size() + record.selected.size());
    out += "{\"cursor\":";
    append_number(out, record.cursor);
    out += ",\"id\":";
    ve_core::json::append_quoted(out, record.id);
    out += ",\"name\":";
    ve_core::json::append_quoted(out, record.name);
    out += ",\"playhead\":";
    append_number(out, record.playhead);
    out += ",\"selected\":";
    ve_core::json::append_quoted(out, record.selected);
    out += '}';
    return out;
}

// Joins finished records without parsing them. The records {"a":1} and {"b":2} become
// {"a":1,"others":[{"b":2}]}, so a reader of the leading record alone still finds it at the top
// level. No records give an empty string, and one record is returned unchanged.
std::string write_presence_batch(std::span<const std::string> records) {
    if (records.empty()) return {};
    if (records.size() == 1) return records.front();
    // The 16 covers the text around the others, and the extra byte per record covers its comma.
    std::size_t size = 16;
    for (const std::string& r : records) size += r.size() + 1;
    std::string out;
    out.reserve(size);
    // The first record's members, then the others in a member of their own.
    out.append(records.front(), 0, records.front().size() - 1);
    out += ",\"others\":[";
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (i > 1) out += ',';
        out += records[i];
    }
    out += "]}";
    return out;
}

namespace {

// Only the id is required. Another member that is absent or of the wrong type keeps the default of
// PresenceRecord and does not reject the record.
std::optional<PresenceRecord> record_of(const ve_core::json::Value& value) {
    const ve_core::json::Value* id = value.find("id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    PresenceRecord record;
    record.id = id->as_string();
    if (const auto* v = value.find("name"); v != nullptr && v->is_string()) record.name = v->as_string();
    if (const auto* v = value.find("playhead"); v != nullptr && v->is_number()) {
        record.playhead = v->as_number().to_f64();
    }
    if (const auto* v = value.find("selected"); v != nullptr && v->is_string()) record.selected = v->as_string();
    if (const auto* v = value.find("cursor"); v != nullptr && v->is_number()) record.cursor = v->as_number().to_f64();
    return record;
}

}  // namespace

std::optional<PresenceRecord> read_presence_message(std::span<const std::uint8_t> body) {
    auto parsed = ve_core::json::parse_value(body);
    if (!parsed.has_value()) return std::nullopt;
    return record_of(*parsed);
}

// The result is empty when the body does not parse or its leading record has no id; in that case
// the others are not looked at.
std::vector<PresenceRecord> read_presence_batch(std::span<const std::uint8_t> body) {
    std::vector<PresenceRecord> out;
    auto parsed = ve_core::json::parse_value(body);
    if (!parsed.has_value()) return out;
    auto first = record_of(*parsed);
    if (!first) return out;
    out.push_back(std::move(*first));
    const ve_core::json::Value* others = parsed->find("others");
    if (others == nullptr || !others->is_array()) return out;
    for (const ve_core::json::Value& other : others->as_array()) {
        // The leading record is not counted against the limit: with a limit of 2, reading stops
        // once 3 records are held.
        if (out.size() > MAX_PRESENCE_ENTRIES) break;
        if (!other.is_object()) continue;
        if (auto record = record_of(other)) out.push_back(std::move(*record));
    }
    return out;
}

PresenceMap::PresenceMap(const EndpointId& own_id, std::optional<EndpointId> host,
                         std::shared_ptr<const ve_core::SteadyClock> clock)
    : own_id_(own_id), own_presence_id_(presence_id(own_id)), host_(host), clock_(std::move(clock)) {}

const ve_core::SteadyClock& PresenceMap::clock() const {
    return clock_ ? *clock_ : ve_core::system_steady_clock();
}

std::uint64_t PresenceMap::age_secs(std::chrono::steady_clock::time_point at,
                                    std::chrono::steady_clock::time_point now) const {
    // A time that is not later than the arrival gives 0; without this check a negative difference
    // would turn into a huge unsigned age.
    if (now <= at) return 0;
    // Fractions are cut off, so with a limit of 30 an entry that is 30.9 seconds old still counts
    // as 30 and passes.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
}

// No host_ means that this side is the host. The result is true only when the host has stored a
// joiner's record; a joiner gets false even if it stored something.
bool PresenceMap::receive(const EndpointId& from, std::span<const std::uint8_t> body) {
    std::vector<PresenceRecord> records = read_presence_batch(body);
    if (records.empty()) return false;
    if (!host_) {
        // A joiner speaks for itself only: its first record, under its own id.
        if (records.front().id != presence_id(from)) return false;
        return store(std::move(records.front()));
    }
    // A joiner hears of the others through its host only.
    if (from != *host_) return false;
    // One refused record does not stop the rest of the batch.
    for (PresenceRecord& record : records) (void)store(std::move(record));
    return false;
}

bool PresenceMap::store(PresenceRecord record) {
    if (record.name.size() > MAX_PRESENCE_FIELD_BYTES || record.selected.size() > MAX_PRESENCE_FIELD_BYTES) {
        return false;
    }
    // The own record may come back through the host and must not show up as another participant.
    if (record.id == own_presence_id_) return false;
    const auto now = clock().now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(record.id);
    // The limit applies to new ids only; a known participant can be updated while the map is full.
    // Stale entries are removed only at this point, when room is needed.
    if (it == entries_.end() && entries_.size() >= MAX_PRESENCE_ENTRIES) {
        std::erase_if(entries_, [&](const auto& e) { return age_secs(e.second.received_at, now) > PRESENCE_MAX_AGE_SECS; });
        if (entries_.size() >= MAX_PRESENCE_ENTRIES) return false;
    }
    // The id is passed as it is while name and selected are moved. The arrival time is this side's
    // clock reading, so the sender's clock plays no part in the age.
    entries_.insert_or_assign(record.id, PeerPresence{std::move(record.name), std::move(record.selected), now,
                                                      record.playhead, record.cursor});
    return true;
}

// Includes stale entries that have not been removed yet, unlike fresh_entries.
std::vector<std::string> PresenceMap::presence_ids() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(id);
    return out;
}

std::vector<PresenceEntry> PresenceMap::fresh_entries() const {
    const auto now = clock().now();
    std::lock_guard lock(mutex_);
    std::vector<PresenceEntry> out;
    out.reserve(entries_.size());
    for (const auto& [id, e] : entries_) {
        // Stale entries are skipped but stay in the map, so size can be larger than this list.
        if (age_secs(e.received_at, now) > PRESENCE_MAX_AGE_SECS) continue;
        out.push_back(PresenceEntry{id, e.name, e.playhead, e.selected, e.cursor});
    }
    return out;
}

std::size_t PresenceMap::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Does nothing without an active session. The shared pointers are copied under the lock, so the
// record can be built after it is released even if the session ends meanwhile.
void collab_set_presence(std::string_view name, double playhead, std::string_view selected, double cursor) {
    std::shared_ptr<EditSync> sync;
    std::shared_ptr<PresenceOutbox> outbox;
    {
        auto active = active_collab().lock();
        if (!active->has_value()) return;
        sync = (*active)->session.edit_sync;
        outbox = (*active)->presence_out;
    }
    PresenceRecord record{presence_id(sync->own_id()), std::string(name), playhead, std::string(selected), cursor};
    // The session's presence sender takes it from here, at its own pace.
    outbox->set_own(write_presence_message(record));
}

std::vector<PresenceEntry> collab_presence() {
    // The lock is held while fresh_entries takes the map's own mutex, so code holding that mutex
    // must not ask for this one.
    auto active = active_collab().lock();
    if (!active->has_value()) return {};
    return (*active)->presence->fresh_entries();
}

}  // namespace ve_collab
