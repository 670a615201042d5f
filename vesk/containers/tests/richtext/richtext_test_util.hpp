#pragma once
// Shared helpers of the rich-text tests: one append-only buffer per text, style ops
// and diffs built by hand.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/diff_apply.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/primitives/bytes.hpp"

namespace vesk::testing {

// Text typed into one buffer, so consecutive pieces are contiguous slices.
class TextSource {
public:
    TextSource() : buf_(AppendBuffer::with_capacity(1 << 20)) {}
    BytesSlice add(std::string_view s) {
        auto at = buf_.append(s);
        EXPECT_TRUE(at.has_value());
        return buf_.slice(*at, *at + s.size());
    }
    TextChunk chunk(std::string_view s, IdFull id) { return TextChunk::make(add(s), id); }

private:
    AppendBuffer buf_;
};

inline StyleOpRef style(std::string_view key, VeskValue value, std::uint8_t info, Lamport lamport = 10,
                        PeerID peer = 2, Counter cnt = 100) {
    return make_style_op(lamport, peer, cnt, InternalString(key), std::move(value), TextStyleInfo{info});
}

inline RichtextElement start_of(const StyleOpRef& s) { return RichtextElement(StyleAnchor{s, AnchorType::Start}); }
inline RichtextElement end_of(const StyleOpRef& s) { return RichtextElement(StyleAnchor{s, AnchorType::End}); }

inline std::string text_of(const RichtextChunkTree& t) {
    std::string s;
    t.write_text(s);
    return s;
}

inline std::string text_of(RichtextState& s) {
    std::string out;
    s.write_text(out);
    return out;
}

// A readable form of an event delta: "r2", "r1{bold:Bool(true)}", "i\"ab\"", "d3".
std::string describe(const TextDelta& d);

inline std::shared_ptr<const StyleConfigTable> built_in_config() {
    return std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
}

inline std::string hex(const ByteVec& b) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) s += ' ';
        static const char* d = "0123456789ABCDEF";
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

}  // namespace vesk::testing
