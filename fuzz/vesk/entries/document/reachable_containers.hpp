#pragma once
// The six root containers, one of each kind, that the peer runs edit, and every
// container reachable from them: shared by the peer-sync fuzz entry and the
// convergence test, which walk documents the same way.
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk::fuzz {

inline const std::vector<ContainerID>& every_kind_roots() {
    static const std::vector<ContainerID> r = {
        ContainerID::root(InternalString("m"), ContainerType::Map),
        ContainerID::root(InternalString("l"), ContainerType::List),
        ContainerID::root(InternalString("ml"), ContainerType::MovableList),
        ContainerID::root(InternalString("t"), ContainerType::Text),
        ContainerID::root(InternalString("c"), ContainerType::Counter),
        ContainerID::root(InternalString("tr"), ContainerType::Tree),
    };
    return r;
}

// The containers a value holds directly; a tree's nodes hold their meta maps and
// nest their children.
inline void children_in(const ContainerID& id, const VeskValue& v, std::vector<ContainerID>& out) {
    if (id.get_type() == ContainerType::Tree) {
        std::vector<const VeskValue*> todo{&v};
        while (!todo.empty()) {
            const VeskListValue* l = todo.back()->as_list();
            todo.pop_back();
            if (l == nullptr) continue;
            for (const VeskValue& node : *l->data) {
                const VeskMapValue* m = node.as_map();
                if (m == nullptr) continue;
                if (auto it = m->data->find("meta"); it != m->data->end())
                    if (const auto c = it->second.as_container()) out.push_back(*c);
                if (auto it = m->data->find("children"); it != m->data->end()) todo.push_back(&it->second);
            }
        }
    } else if (const VeskListValue* l = v.as_list()) {
        for (const VeskValue& x : *l->data)
            if (const auto c = x.as_container()) out.push_back(*c);
    } else if (const VeskMapValue* m = v.as_map()) {
        for (const auto& [k, x] : *m->data)
            if (const auto c = x.as_container()) out.push_back(*c);
    }
}

// Every container reachable from the roots, in an order that depends only on the
// value. A container that cannot be read is listed without its children, after
// `unreadable` has been told (it may throw to stop the walk).
inline std::vector<ContainerID> reachable_containers(
    VeskDoc& doc, const std::function<void(const std::string&)>& unreadable = [](const std::string&) {}) {
    std::vector<ContainerID> out;
    std::unordered_set<ContainerID> seen;
    std::vector<ContainerID> stack(every_kind_roots().rbegin(), every_kind_roots().rend());
    while (!stack.empty()) {
        ContainerID id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second) continue;
        out.push_back(id);
        auto h = Handler::new_attached(id, doc.handle());
        if (!h.has_value()) {
            unreadable("handler of a reachable container: " + h.error().display());
            continue;
        }
        auto v = h->get_value();
        if (!v.has_value()) {
            unreadable("read of a reachable container: " + v.error().display());
            continue;
        }
        std::vector<ContainerID> children;
        children_in(id, *v, children);
        std::sort(children.begin(), children.end(), [](const ContainerID& a, const ContainerID& b) {
            return container_id_to_bytes(a) < container_id_to_bytes(b);
        });
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

}  // namespace vesk::fuzz
