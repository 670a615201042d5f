/*
 * Pulls plain text out of content blocks and offers the head of an optional list of strings.
 */
#include "ve_brain/providers/content_block.hpp"

namespace ve_brain::providers {

std::vector<std::string> text_of_blocks(const std::vector<ContentBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) {
        // The type alone does not prove that text is set, so both are tested.
        if (b.type == "text" && b.text) out.push_back(*b.text);
    }
    return out;
}

std::optional<std::string> first_text(const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

}  // namespace ve_brain::providers
