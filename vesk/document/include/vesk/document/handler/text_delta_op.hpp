#pragma once
// One item of a text delta as handlers read and replay it: insert text (with the styles
// it must carry), keep a number of positions (setting styles on them), or delete a
// number of positions. Counts are event positions.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vesk/primitives/value.hpp"

namespace vesk {

struct TextDeltaOp {
    enum class Kind : std::uint8_t { Insert, Retain, Delete };

    Kind kind = Kind::Insert;
    std::string insert;       // Insert: the text (UTF-8)
    std::uint64_t count = 0;  // Retain and Delete: the number of positions
    std::optional<VeskValueMap> attributes;

    static TextDeltaOp insert_text(std::string text, std::optional<VeskValueMap> attributes = std::nullopt) {
        TextDeltaOp op;
        op.insert = std::move(text);
        op.attributes = std::move(attributes);
        return op;
    }
    static TextDeltaOp retain(std::uint64_t n, std::optional<VeskValueMap> attributes = std::nullopt) {
        TextDeltaOp op;
        op.kind = Kind::Retain;
        op.count = n;
        op.attributes = std::move(attributes);
        return op;
    }
    static TextDeltaOp delete_(std::uint64_t n) {
        TextDeltaOp op;
        op.kind = Kind::Delete;
        op.count = n;
        return op;
    }

    friend bool operator==(const TextDeltaOp&, const TextDeltaOp&) = default;
};

}  // namespace vesk
