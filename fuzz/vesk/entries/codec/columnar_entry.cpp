/*
 * Runs the columnar decoders over arbitrary bytes: the first byte modulo 9 chooses a case and the
 * remaining bytes are its input. Where a case has an encoder to pair with the decoder, accepted
 * rows are encoded and decoded again, and both sets of rows must match. The other cases only walk
 * rows or take a count, so they can show crashes but not wrong values. Input that a decoder
 * refuses ends the case quietly.
 */
#include "entries/codec/codec_entries.hpp"

#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

namespace {
using namespace vesk::columnar;

// Keeps each input quick: a few bytes of runs may stand for a billion rows.
constexpr std::uint64_t kFuzzMax = 1u << 16;

// The decoder is taken by value, so the walk moves this copy and not the caller's. With strict
// set, try_next tells an error from the end of the column and either one stops the loop; without
// it, an empty optional from next is the only stop before the cap.
template <class Decoder>
void drain(Decoder dec, bool strict) {
    for (int i = 0; i < 100000; ++i) {
        if (strict) {
            auto v = dec.try_next();
            if (!v.has_value() || !v->has_value()) return;
        } else if (!dec.next().has_value()) {
            return;
        }
    }
}
}  // namespace

void columnar_entry(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    ByteSpan in(data + 1, size - 1);
    switch (data[0] % 9) {
        case 0: {
            auto all = BoolRleDecoder(in).decode_all(kFuzzMax);
            if (all.has_value() && all->size() <= 100000) {
                // Rows are compared and not bytes, since the same rows can be written with their
                // runs split in other ways. The encoded temporary lives only to the end of this
                // statement, so the decoding has to finish within it.
                auto again = BoolRleDecoder(encode_bool_column(*all)).decode_all(kFuzzMax);
                VESK_CHECK(again.has_value() && *again == *all, "bool column does not survive a round trip");
            }
            drain(BoolRleDecoder(in), true);
            break;
        }
        case 1: {
            auto all = RleDecoder<std::uint32_t>(in).decode_all(kFuzzMax);
            if (all.has_value() && all->size() <= 100000) {
                auto again = RleDecoder<std::uint32_t>(encode_rle_column<std::uint32_t>(*all)).decode_all(kFuzzMax);
                VESK_CHECK(again.has_value() && *again == *all, "rle column does not survive a round trip");
            }
            drain(RleDecoder<std::uint32_t>(in), true);
            break;
        }
        case 2: drain(RleDecoder<ByteVec>(in), false); break;
        case 3: {
            auto all = DeltaRleDecoder<std::int32_t>(in).decode_all(kFuzzMax);
            if (all.has_value() && all->size() <= 100000) {
                auto again = DeltaRleDecoder<std::int32_t>(encode_delta_rle_column<std::int32_t>(*all)).decode_all(kFuzzMax);
                VESK_CHECK(again.has_value() && *again == *all, "delta column does not survive a round trip");
            }
            break;
        }
        case 4: {
            auto dec = DeltaOfDeltaDecoder::create(in);
            if (!dec.has_value()) break;
            auto all = dec->decode_all();
            if (all.has_value()) {
                auto bytes = encode_delta_of_delta_column(*all);
                // The encoder may refuse rows that the decoder accepted; that is let pass, and
                // only bytes it does produce must read back.
                if (bytes.has_value()) {
                    auto again = DeltaOfDeltaDecoder::create(*bytes);
                    VESK_CHECK(again.has_value(), "delta-of-delta header does not read back");
                    auto back = again->decode_all();
                    VESK_CHECK(back.has_value() && *back == *all, "delta-of-delta column does not survive a round trip");
                }
            }
            break;
        }
        case 5: {
            if (in.empty()) break;
            std::uint64_t n = std::uint64_t{1} << (in[0] % 48);
            // Counts from 2^17 to 2^39 are cut to 2^16, so n is either at most 65536 or at least
            // 2^40: a byte of 20 gives 65536, while 45 keeps 2^45.
            if (n > (1u << 16) && n < (std::uint64_t{1} << 40)) n = 1u << 16;
            (void)RleDecoder<std::uint64_t>(in.subspan(1)).take_n_finalize(n);
            (void)BoolRleDecoder(in.subspan(1)).take_n_finalize(n);
            auto d = DeltaOfDeltaDecoder::create(in.subspan(1));
            if (d.has_value()) (void)d->take_n_finalize<std::uint32_t>(n);
            break;
        }
        case 6: {
            auto rows = decode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(in);
            if (rows.has_value()) {
                auto bytes = encode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(*rows);
                if (bytes.has_value()) {
                    auto back = decode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(*bytes);
                    VESK_CHECK(back.has_value() && *back == *rows, "table does not survive a round trip");
                }
            }
            break;
        }
        case 7: {
            compact::Reader r(in);
            // Reading the fields moves r forward, and the lazy table below continues from there,
            // so these two calls must stay in this order.
            auto fields = read_record_fields(r, 1);
            if (!fields.has_value()) break;
            auto lazy = decode_table_lazily<PlainColumn<ByteVec>, DeltaRleColumn<std::uint64_t>>(r);
            if (!lazy.has_value()) break;
            for (int i = 0; i < 100000; ++i) {
                auto row = lazy->next_row();
                if (!row.has_value() || !row->has_value()) break;
            }
            break;
        }
        default: drain(RleDecoder<std::uint8_t>(in), true); break;
    }
}

}  // namespace vesk::fuzz
