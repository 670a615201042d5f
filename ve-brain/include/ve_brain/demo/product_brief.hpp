#pragma once
// What the demo generator knows of a product: condensed from its repository,
// quoted as pretty JSON in the director and scene prompts.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/source.hpp"

namespace ve_brain::demo {

struct DesignTokens {
    std::map<std::string, std::string> colors;  // name → "#rrggbb" (lower case) or a functional notation
    std::vector<std::string> fonts;
    std::vector<std::string> radii;

    friend bool operator==(const DesignTokens&, const DesignTokens&) = default;
};

struct ProductBrief {
    std::string name;
    std::optional<std::string> tagline;
    std::optional<std::string> description;
    std::optional<std::string> demo_direction;
    std::optional<std::string> stack;
    DesignTokens tokens;
    std::vector<std::string> features;
    std::vector<std::string> copy;
    std::vector<std::string> reference_assets;
    std::optional<std::string> logo;

    friend bool operator==(const ProductBrief&, const ProductBrief&) = default;
};

// Pretty JSON: absent texts and empty lists left out, "name" and "tokens" always.
ve_core::json::Result<std::string> brief_json(const ProductBrief& brief);
// The same, appended to `out`; on failure `out` is left as it was and the error returned.
ve_core::json::Result<void> append_brief_json(std::string& out, const ProductBrief& brief);
ve_core::json::Result<ProductBrief> read_brief_json(std::string_view text);

}  // namespace ve_brain::demo
