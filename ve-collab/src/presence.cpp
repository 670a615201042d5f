#include "ve_collab/presence.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ve_collab/edit_payload.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/json/number_format.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/value.hpp"

namespace ve_collab {
namespace {

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    const std::size_t start = out.size();
    ve_core::json::append_f64(out, v);
    // Always a fraction or an exponent, so the reader sees a float.
    if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

}  // namespace

std::string presence_id(const EndpointId& id) {
    return hex_string(std::span<const std::uint8_t>(id.data(), 6));
}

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

std::optional<PresenceRecord> read_presence_message(std::span<const std::uint8_t> body) {
    auto parsed = ve_core::json::parse_value(body);
    if (!parsed.has_value()) return std::nullopt;
    const ve_core::json::Value* id = parsed->find("id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    PresenceRecord record;
    record.id = id->as_string();
    if (const auto* v = parsed->find("name"); v != nullptr && v->is_string()) record.name = v->as_string();
    if (const auto* v = parsed->find("playhead"); v != nullptr && v->is_number()) {
        record.playhead = v->as_number().to_f64();
    }
    if (const auto* v = parsed->find("selected"); v != nullptr && v->is_string()) record.selected = v->as_string();
    if (const auto* v = parsed->find("cursor"); v != nullptr && v->is_number()) record.cursor = v->as_number().to_f64();
    return record;
}

PresenceMap::PresenceMap(const EndpointId& own_id, std::optional<EndpointId> host,
                         std::shared_ptr<const ve_core::SteadyClock> clock)
    : own_id_(own_id), own_presence_id_(presence_id(own_id)), host_(host), clock_(std::move(clock)) {}

const ve_core::SteadyClock& PresenceMap::clock() const {
    return clock_ ? *clock_ : ve_core::system_steady_clock();
}

std::uint64_t PresenceMap::age_secs(std::chrono::steady_clock::time_point at,
                                    std::chrono::steady_clock::time_point now) const {
    if (now <= at) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
}

bool PresenceMap::receive(const EndpointId& from, std::span<const std::uint8_t> body) {
    std::optional<PresenceRecord> record = read_presence_message(body);
    if (!record) return false;
    if (record->name.size() > MAX_PRESENCE_FIELD_BYTES || record->selected.size() > MAX_PRESENCE_FIELD_BYTES) {
        return false;
    }
    if (record->id == own_presence_id_) return false;
    if (host_) {
        // A joiner hears of the others through its host only.
        if (from != *host_) return false;
    } else if (record->id != presence_id(from)) {
        // A joiner speaks for itself only.
        return false;
    }
    const auto now = clock().now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(record->id);
    if (it == entries_.end() && entries_.size() >= MAX_PRESENCE_ENTRIES) {
        std::erase_if(entries_, [&](const auto& e) { return age_secs(e.second.received_at, now) > PRESENCE_MAX_AGE_SECS; });
        if (entries_.size() >= MAX_PRESENCE_ENTRIES) return false;
    }
    entries_.insert_or_assign(record->id, PeerPresence{std::move(record->name), std::move(record->selected), now,
                                                       record->playhead, record->cursor});
    return !host_.has_value();
}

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
        if (age_secs(e.received_at, now) > PRESENCE_MAX_AGE_SECS) continue;
        out.push_back(PresenceEntry{id, e.name, e.playhead, e.selected, e.cursor});
    }
    return out;
}

std::size_t PresenceMap::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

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
    const std::string message = write_presence_message(record);
    // The session's presence sender takes it from here, at its own pace.
    outbox->set_own(make_edit_payload(
        EditPayloadKind::Presence, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
}

std::vector<PresenceEntry> collab_presence() {
    auto active = active_collab().lock();
    if (!active->has_value()) return {};
    return (*active)->presence->fresh_entries();
}

}  // namespace ve_collab
