/*
 * Tests write through handlers and then check both what the handlers read and what the transaction
 * recorded. HandlerDoc opens root containers by name and looks into the pending transaction under
 * its lock, so ops can be counted before a commit. For comparisons, shown() prints a value with
 * its child containers left as ids, while deep_value() follows those ids through fresh handlers.
 * EventMirror works from the other side and rebuilds text and counter totals from events alone.
 */
#pragma once
// A document with auto-commit on and handlers of its root containers, plus what tests
// read of the pending transaction (atoms recorded, ops, hints).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk::testing {

// H has to be the handler class that belongs to `type`, since the pointer as<H>() returns is
// dereferenced at once.
template <class H>
H root_handler(VeskDoc& doc, const char* name, ContainerType type) {
    auto h = Handler::new_attached(ContainerID::root(InternalString(name), type), doc.handle());
    EXPECT_TRUE(h.has_value());
    return *h->as<H>();
}

struct HandlerDoc {
    VeskDoc doc = VeskDoc::make();

    // With auto-commit on, handler writes that are given no transaction land in the pending one
    // that the methods below inspect.
    HandlerDoc() { doc.start_auto_commit(); }

    MapHandler map(const char* name) { return root_handler<MapHandler>(doc, name, ContainerType::Map); }
    ListHandler list(const char* name) { return root_handler<ListHandler>(doc, name, ContainerType::List); }
    MovableListHandler movable(const char* name) {
        return root_handler<MovableListHandler>(doc, name, ContainerType::MovableList);
    }
    TextHandler text(const char* name) { return root_handler<TextHandler>(doc, name, ContainerType::Text); }

    // Atoms recorded in the pending transaction.
    std::int64_t recorded() {
        // No open transaction counts as zero atoms. The counter is widened to 64 bits before the
        // subtraction; a first counter of 4 and a next one of 7 give 3.
        auto slot = doc.inner().txn->lock();
        if (!slot->has_value()) return 0;
        return std::int64_t{(*slot)->next_counter} - (*slot)->first_counter;
    }
    // The slot stays locked while f runs, and a transaction must be open. Callers use the
    // _with_txn forms inside f.
    template <class F>
    auto with_open(F&& f) {
        auto slot = doc.inner().txn->lock();
        return f(**slot);
    }
    // The ops are copied out, so the result stays usable after the lock is released and the
    // transaction commits.
    std::vector<CrdtOp> ops() {
        auto slot = doc.inner().txn->lock();
        std::vector<CrdtOp> out;
        for (const CrdtOp& op : (*slot)->pending_ops) out.push_back(op);
        return out;
    }
};

inline VeskValue str(const char* s) { return VeskValue::string(s); }

// An error is returned as text, so a failed read shows its reason in the mismatch a test prints.
inline std::string shown(const Result<VeskValue>& v) {
    if (!v.has_value()) return "error: " + v.error().display();
    return debug_string(*v);
}

// The value with every container replaced by its own value, read through handlers.
inline VeskValue deep_value(const DocHandle& doc, const VeskValue& value) {
    // The value read from a container may hold further ids, so it goes through deep_value again;
    // nesting of any depth is resolved this way.
    if (const auto id = value.as_container()) {
        auto h = Handler::new_attached(*id, doc);
        EXPECT_TRUE(h.has_value());
        if (!h.has_value()) return VeskValue();
        auto v = h->get_value();
        EXPECT_TRUE(v.has_value());
        return v.has_value() ? deep_value(doc, *v) : VeskValue();
    }
    if (const VeskMapValue* m = value.as_map()) {
        VeskValueMap out;
        for (const auto& [k, v] : *m->data) out.emplace(k, deep_value(doc, v));
        return VeskValue::map(std::move(out));
    }
    if (const VeskListValue* l = value.as_list()) {
        VeskValueList out;
        for (const VeskValue& v : *l->data) out.push_back(deep_value(doc, v));
        return VeskValue::list(std::move(out));
    }
    return value;
}

// Applies the text and counter events a subscriber is told to a plain copy, and keeps
// each text delta in a canonical form (runs of one kind joined), so that two deltas
// cut differently but saying the same compare equal.
struct EventMirror {
    std::string text;
    double counter = 0.0;
    std::vector<std::string> text_deltas;
    void apply(const SubscriberEvent& e) {
        for (const ContainerEvent* c : e.events) {
            if (const TextDelta* d = c->diff.as_text(); d != nullptr && c->id.is_root() && c->id.name().as_str() == "t") {
                std::string out;
                std::string shown;
                // `at` is a byte offset into the old text, while `out` collects the new one.
                std::size_t at = 0;
                std::size_t retained = 0;
                std::string inserted;
                std::size_t deleted = 0;
                // Neighbouring inserts and deletes are joined before printing: insert x, delete 1,
                // insert y gives +'xy'-1, as does insert xy, delete 1.
                const auto close_edit = [&] {
                    if (inserted.empty() && deleted == 0) return;
                    shown += "+'" + inserted + "'-" + std::to_string(deleted) + " ";
                    inserted.clear();
                    deleted = 0;
                };
                for (const auto& item : d->items()) {
                    if (item.retain) {
                        close_edit();
                        out += text.substr(at, item.len);
                        at += item.len;
                        retained += item.len;
                    } else {
                        // A retain is printed only once an edit follows it, so a trailing retain
                        // leaves no trace and retains of 2 and 3 print as =5.
                        if (retained > 0) shown += "=" + std::to_string(retained) + " ";
                        retained = 0;
                        out += item.value.bytes();
                        at += item.delete_len;
                        inserted += item.value.bytes();
                        deleted += item.delete_len;
                    }
                }
                close_edit();
                // Text after the last item is kept. The min keeps substr from throwing when `at`
                // lies past the end.
                text = out + text.substr(std::min(at, text.size()));
                text_deltas.push_back(shown);
            } else if (c->diff.kind() == EventDiff::Kind::Counter) {
                // Counter changes are summed over all counters, whereas text is followed only for
                // the root named t.
                counter += *c->diff.as_counter();
            }
        }
    }
};

}  // namespace vesk::testing
