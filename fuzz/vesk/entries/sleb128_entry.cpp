/*
 * Reads the input as a run of signed, then of unsigned LEB128 numbers, and checks that each number
 * read survives being written and read again.
 */
#include "entries/decoder_entries.hpp"

#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk::fuzz {

void sleb128_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan cursor(data, size);
    while (!cursor.empty()) {
        std::size_t before = cursor.size();
        auto v = read_sleb128(cursor);
        // A refused read must also move the cursor, or the `continue` below would loop forever.
        VESK_CHECK(cursor.size() < before, "signed LEB128 reader consumed nothing");
        if (!v.has_value()) continue;
        ByteVec out;
        write_sleb128(out, *v);
        ByteSpan back(out);
        auto again = read_sleb128(back);
        VESK_CHECK(again.has_value() && *again == *v && back.empty(), "signed LEB128 round trip differs");
    }
    ByteSpan ucursor(data, size);
    while (!ucursor.empty()) {
        auto v = read_uleb128(ucursor);
        // Progress after a failure is not checked for the unsigned reader, so the first one ends
        // the loop.
        if (!v.has_value()) break;
        ByteVec out;
        write_uleb128(out, *v);
        ByteSpan back(out);
        VESK_CHECK(read_uleb128(back) == v && back.empty() && out.size() == uleb128_len(*v),
                   "unsigned LEB128 round trip differs");
    }
}

}  // namespace vesk::fuzz
