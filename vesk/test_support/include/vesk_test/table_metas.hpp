#pragma once
// A sorted block table with its block metas rewritten and their checksum recomputed,
// as a hostile writer can: the checksum catches accidents, not intent. Header-only so
// that the tests of the codec layer use it without linking the layers above.
#include <cstdint>
#include <functional>
#include <vector>

#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/kv/sstable.hpp"

namespace vesk_test {

inline void put_u32_le(vesk::ByteVec& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The table's bytes with its metas (and their checksum) rewritten through `edit`; the
// blocks stay as they are.
inline vesk::ByteVec with_metas(const vesk::SsTable& t, const std::function<void(std::vector<vesk::BlockMeta>&)>& edit) {
    using namespace vesk;
    std::vector<BlockMeta> metas = t.meta();
    edit(metas);
    ByteVec bytes(t.export_all().data(), t.export_all().data() + t.meta_offset());
    put_u32_le(bytes, static_cast<std::uint32_t>(metas.size()));
    const std::size_t from = bytes.size();
    for (const auto& m : metas) {
        put_u32_le(bytes, m.offset);
        bytes.push_back(static_cast<std::uint8_t>(m.first_key.size()));
        bytes.push_back(static_cast<std::uint8_t>(m.first_key.size() >> 8));
        bytes.insert(bytes.end(), m.first_key.span().begin(), m.first_key.span().end());
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.compression_type) | (m.is_large ? 0x80 : 0)));
        if (!m.is_large) {
            bytes.push_back(static_cast<std::uint8_t>(m.last_key->size()));
            bytes.push_back(static_cast<std::uint8_t>(m.last_key->size() >> 8));
            bytes.insert(bytes.end(), m.last_key->span().begin(), m.last_key->span().end());
        }
    }
    put_u32_le(bytes, xxhash32(vesk::ByteSpan(bytes.data() + from, bytes.size() - from)));
    put_u32_le(bytes, t.meta_offset());
    return bytes;
}

}  // namespace vesk_test
