/*
 * Two recursive passes over a document, both choosing their path by the kind of container they
 * meet. The counting pass hands one WalkCounts by reference down through handlers, entries and
 * lists, so the totals build up in a single object. The copying pass first turns a live map into a
 * tree of Node values, then replays that tree into a new document, attaching each child container
 * before filling it. Engine errors become exceptions on the way, so a failed read or write ends
 * the run and is not counted as a smaller document.
 */
#pragma once
// The store benchmarks' named peers, which know nothing of the project layout: a
// generic walk that reads every map key, list element and text of a document once
// (a list of plain values in one read), and a generic writer that builds the same
// containers and values through the handlers (runs of values with insert_many).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace bench_doc {

// `containers` includes the root the walk starts from. `values` counts plain map and list values,
// plus one for each text that is not empty; an empty text adds only its container.
struct WalkCounts {
    std::uint64_t containers = 0;
    std::uint64_t values = 0;
};

// Unwraps a result or throws with the engine's error text. The value is moved out and returned by
// value, so a caller may loop directly over the returned object.
template <class T>
T must(vesk::Result<T> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().debug());
    return std::move(*r);
}

inline void must(const vesk::Result<void>& r) {
    if (!r.has_value()) throw std::runtime_error(r.error().debug());
}

// Declared ahead because entries and handlers call each other to descend.
inline void walk_handler(const vesk::Handler& h, WalkCounts& c);

inline void walk_entry(const vesk::HandlerOrValue& e, WalkCounts& c) {
    if (std::holds_alternative<vesk::VeskValue>(e)) {
        ++c.values;
    } else {
        walk_handler(std::get<vesk::Handler>(e), c);
    }
}

// A list whose first element is a plain value is read whole in one call.
template <class List>
void walk_list(const List& list, WalkCounts& c) {
    const std::uint64_t n = must(list.len());
    // An empty list has no first element to decide by; its container was already counted by
    // walk_handler.
    if (n == 0) return;
    auto first = must(list.get(0));
    // The first element decides for the whole list. With a plain value in front, the full length
    // is added to `values` and no element is descended into, so this path suits lists that hold
    // plain values throughout.
    if (first.has_value() && std::holds_alternative<vesk::VeskValue>(*first)) {
        auto all = must(list.get_value());
        c.values += all.as_list() != nullptr ? (*all.as_list()->data).size() : 0;
        return;
    }
    walk_entry(*first, c);
    // Starts at 1 because element 0 was fetched for the test above and has just been walked.
    for (std::uint64_t i = 1; i < n; ++i) {
        auto e = must(list.get(i));
        if (e.has_value()) walk_entry(*e, c);
    }
}

inline void walk_handler(const vesk::Handler& h, WalkCounts& c) {
    // Counted before the kind is tested, so a container of a kind not handled below still counts,
    // without its content.
    ++c.containers;
    if (const auto* m = h.as<vesk::MapHandler>()) {
        for (const std::string& k : must(m->keys())) {
            auto e = must(m->get(k));
            if (e.has_value()) walk_entry(*e, c);
        }
    } else if (const auto* l = h.as<vesk::ListHandler>()) {
        walk_list(*l, c);
    } else if (const auto* ml = h.as<vesk::MovableListHandler>()) {
        walk_list(*ml, c);
    } else if (const auto* t = h.as<vesk::TextHandler>()) {
        auto s = must(t->to_string());
        c.values += s.empty() ? 0 : 1;
    }
}

inline WalkCounts walk(const vesk::MapHandler& root) {
    WalkCounts c;
    walk_handler(vesk::Handler(root), c);
    return c;
}

// The named peer of opening a document: `bytes` imported into a fresh document in
// automatic-transaction mode, which is then walked once.
inline WalkCounts import_and_walk(std::span<const std::uint8_t> bytes) {
    vesk::VeskDoc doc = vesk::VeskDoc::make();
    doc.start_auto_commit();
    if (!doc.import(bytes)) throw std::runtime_error("import failed");
    // The root is addressed by the same name and type that write_generic uses, so documents
    // written there can be walked here.
    const vesk::Handler root = must(vesk::Handler::new_attached(
        vesk::ContainerID::root(vesk::InternalString("project"), vesk::ContainerType::Map), doc.handle()));
    WalkCounts c;
    walk_handler(root, c);
    return c;
}

// A document's content as plain data, captured once outside the timed part.
struct Node {
    // Tells which field is in use: `value` for Value, `text` for Text, `entries` for Map, and
    // `items` for both list kinds. The other fields stay empty.
    enum class Kind { Value, Map, List, MovableList, Text } kind = Kind::Value;
    vesk::VeskValue value;
    std::string text;
    std::vector<std::pair<std::string, Node>> entries;
    std::vector<Node> items;
};

inline Node capture_handler(const vesk::Handler& h);

inline Node capture_entry(const vesk::HandlerOrValue& e) {
    if (const auto* v = std::get_if<vesk::VeskValue>(&e)) return Node{Node::Kind::Value, *v, {}, {}, {}};
    return capture_handler(std::get<vesk::Handler>(e));
}

template <class List>
void capture_items(const List& list, Node& out) {
    const std::uint64_t n = must(list.len());
    for (std::uint64_t i = 0; i < n; ++i) {
        auto e = must(list.get(i));
        if (e.has_value()) out.items.push_back(capture_entry(*e));
    }
}

inline Node capture_handler(const vesk::Handler& h) {
    // Starts as Kind::Value, and stays so for a handler of a kind not tested below.
    Node n;
    if (const auto* m = h.as<vesk::MapHandler>()) {
        n.kind = Node::Kind::Map;
        for (const std::string& k : must(m->keys())) {
            auto e = must(m->get(k));
            // Entries keep the order in which keys() lists them, and fill inserts them in that
            // order.
            if (e.has_value()) n.entries.emplace_back(k, capture_entry(*e));
        }
    } else if (const auto* l = h.as<vesk::ListHandler>()) {
        n.kind = Node::Kind::List;
        capture_items(*l, n);
    } else if (const auto* ml = h.as<vesk::MovableListHandler>()) {
        n.kind = Node::Kind::MovableList;
        capture_items(*ml, n);
    } else if (const auto* t = h.as<vesk::TextHandler>()) {
        n.kind = Node::Kind::Text;
        n.text = must(t->to_string());
    }
    return n;
}

inline Node capture(const vesk::MapHandler& root) { return capture_handler(vesk::Handler(root)); }

// Makes an empty container of the node's kind, not yet part of a document. Both callers handle
// Kind::Value themselves before calling, so the default case is reached for Text.
inline vesk::Handler new_detached(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Map: return vesk::MapHandler::new_detached_state().to_handler();
        case Node::Kind::List: return vesk::ListHandler::new_detached_state().to_handler();
        case Node::Kind::MovableList: return vesk::MovableListHandler::new_detached_state().to_handler();
        default: return vesk::TextHandler::new_detached_state().to_handler();
    }
}

inline void fill(const Node& n, vesk::Handler& target);

template <class List>
void fill_items(const Node& n, List& list) {
    bool all_values = true;
    // Stays true for an empty list, which then goes through insert_many with an empty run.
    for (const Node& item : n.items) all_values = all_values && item.kind == Node::Kind::Value;
    // Decided at compile time, so insert_many is required of ListHandler alone; a movable list is
    // filled element by element below.
    if constexpr (std::is_same_v<List, vesk::ListHandler>) {
        if (all_values) {
            vesk::VeskValueList run;
            run.reserve(n.items.size());
            for (const Node& item : n.items) run.push_back(item.value);
            must(list.insert_many(0, std::move(run)));
            return;
        }
    }
    // Inserting at i in rising order appends, provided the target starts empty: three items go in
    // at 0, 1 and 2.
    for (std::uint64_t i = 0; i < n.items.size(); ++i) {
        const Node& item = n.items[i];
        if (item.kind == Node::Kind::Value) {
            must(list.insert(i, item.value));
        } else {
            // The children are written through the handler that insert_container returns, which
            // stands for the container inside the document, and not through the detached one
            // passed in.
            vesk::Handler child = must(list.insert_container(i, new_detached(item)));
            fill(item, child);
        }
    }
}

inline void fill(const Node& n, vesk::Handler& target) {
    if (auto* m = target.as<vesk::MapHandler>()) {
        for (const auto& [k, e] : n.entries) {
            if (e.kind == Node::Kind::Value) {
                must(m->insert(k, e.value));
            } else {
                vesk::Handler child = must(m->insert_container(k, new_detached(e)));
                fill(e, child);
            }
        }
    } else if (auto* l = target.as<vesk::ListHandler>()) {
        fill_items(n, *l);
    } else if (auto* ml = target.as<vesk::MovableListHandler>()) {
        fill_items(n, *ml);
    } else if (auto* t = target.as<vesk::TextHandler>()) {
        // The text container itself already exists at this point, so an empty text needs no
        // insert.
        if (!n.text.empty()) must(t->insert(0, n.text));
    }
}

// A new document holding `root` under the root map "project", committed once.
inline vesk::VeskDoc write_generic(const Node& root) {
    vesk::VeskDoc doc = vesk::VeskDoc::make();
    doc.start_auto_commit();
    vesk::Handler target = must(vesk::Handler::new_attached(
        vesk::ContainerID::root(vesk::InternalString("project"), vesk::ContainerType::Map), doc.handle()));
    fill(root, target);
    doc.commit();
    return doc;
}

// Operations in the history of a document written by one peer.
inline std::int64_t operations(const vesk::VeskDoc& doc) { return doc.oplog_vv().get(doc.peer_id()); }

}  // namespace bench_doc
