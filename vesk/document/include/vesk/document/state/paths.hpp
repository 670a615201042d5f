#pragma once
// Where a container sits below the root containers: one step per container from the
// root down, each naming the container and its place in its parent.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// Key 0 (a map key, or a root container's name), Position 1 (in a list), TreeNode 2
// (the node whose meta map the container is).
struct PathIndex {
    enum class Kind : std::uint8_t { Key = 0, Position = 1, TreeNode = 2 };
    std::variant<InternalString, std::uint64_t, TreeID> v;

    Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
    static PathIndex key(InternalString k) { return PathIndex{std::move(k)}; }
    static PathIndex position(std::uint64_t p) { return PathIndex{p}; }
    static PathIndex tree_node(TreeID t) { return PathIndex{t}; }
    friend bool operator==(const PathIndex&, const PathIndex&) = default;
};

struct PathStep {
    ContainerID id;
    PathIndex index;
    friend bool operator==(const PathStep&, const PathStep&) = default;
};

using Path = std::vector<PathStep>;

std::string debug_string(const PathIndex& index);

}  // namespace vesk
