#pragma once
// Reply pieces of the demo generator's model client and the two reductions it
// applies to them.
#include <optional>
#include <string>
#include <vector>

namespace ve_brain::providers {

// One block of a messages-style reply.
struct ContentBlock {
    std::string type;
    std::optional<std::string> text;
};

// The texts of the blocks whose type is exactly "text" and that have a text, in order.
std::vector<std::string> text_of_blocks(const std::vector<ContentBlock>& blocks);

// The first element of an optional list; the rest is dropped.
std::optional<std::string> first_text(const std::optional<std::vector<std::string>>& list);

}  // namespace ve_brain::providers
