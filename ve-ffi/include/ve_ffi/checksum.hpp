#pragma once
// Operation checksums, computed at compile time from the interface table: the
// CRC-16/CCITT-FALSE of the operation's canonical signature (see
// ve_ffi/interface_table.hpp for its form). The application compares these with
// the values the engine library reports, so both must come from the same table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/kinds.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection,
// no final xor. Fed piece by piece, so a signature never has to be built.
class Crc16 {
public:
    constexpr void operator()(std::string_view text) {
        for (char c : text) {
            crc_ ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc_ = (crc_ & 0x8000) != 0 ? static_cast<std::uint16_t>((crc_ << 1) ^ 0x1021)
                                            : static_cast<std::uint16_t>(crc_ << 1);
            }
        }
    }
    constexpr std::uint16_t value() const { return crc_; }

private:
    std::uint16_t crc_ = 0xFFFF;
};

// Spells kind K into sink: "bool", "uint32", "int64", "uint64", "float32",
// "float64", "string", "optional<K>", "sequence<K>", "none" for no result, and a
// record as "Name{field:kind,...}".
template <class K, class Sink>
constexpr void spell_kind(Sink& sink) {
    if constexpr (std::is_void_v<K>) {
        sink("none");
    } else if constexpr (std::is_same_v<K, Bool>) {
        sink("bool");
    } else if constexpr (std::is_same_v<K, U32>) {
        sink("uint32");
    } else if constexpr (std::is_same_v<K, I64>) {
        sink("int64");
    } else if constexpr (std::is_same_v<K, U64>) {
        sink("uint64");
    } else if constexpr (std::is_same_v<K, F32>) {
        sink("float32");
    } else if constexpr (std::is_same_v<K, F64>) {
        sink("float64");
    } else if constexpr (std::is_same_v<K, Str>) {
        sink("string");
    } else if constexpr (IsOpt<K>::value) {
        sink("optional<");
        spell_kind<typename K::value_type>(sink);
        sink(">");
    } else if constexpr (IsSeq<K>::value) {
        sink("sequence<");
        spell_kind<typename K::value_type>(sink);
        sink(">");
    } else {
        static_assert(Record<K>, "not a value kind of the engine interface");
        sink(K::record_name);
        sink("{");
        bool first = true;
        K::describe([&](auto kind, std::string_view field) {
            if (!first) sink(",");
            first = false;
            sink(field);
            sink(":");
            spell_kind<typename decltype(kind)::type>(sink);
        });
        sink("}");
    }
}

// "name(arg:kind,...)->result!FfiError{Io(string),Parse(string)}", or "...!never"
// for an operation that cannot fail.
template <class Op, class Sink>
constexpr void spell_signature(Sink& sink) {
    sink(Op::name);
    sink("(");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (I > 0) sink(",");
                sink(Op::arg_names[I]);
                sink(":");
                spell_kind<std::tuple_element_t<I, typename Op::Args>>(sink);
            }(),
            ...);
    }(std::make_index_sequence<Op::arity>{});
    sink(")->");
    spell_kind<typename Op::Result>(sink);
    if constexpr (Op::fails) {
        sink("!FfiError{");
        bool first = true;
        auto variant = [&](std::string_view name, auto kind) {
            if (!first) sink(",");
            first = false;
            sink(name);
            sink("(");
            spell_kind<typename decltype(kind)::type>(sink);
            sink(")");
        };
#define VE_FFI_SPELL_VARIANT(name, kind) variant(#name, std::type_identity<kind>{});
        VE_FFI_ERROR_VARIANTS(VE_FFI_SPELL_VARIANT)
#undef VE_FFI_SPELL_VARIANT
        sink("}");
    } else {
        sink("!never");
    }
}

template <class Op>
constexpr std::uint16_t checksum() {
    Crc16 crc;
    spell_signature<Op>(crc);
    return crc.value();
}

// The signature text itself, for people and tests.
template <class Op>
std::string signature_text() {
    std::string out;
    auto sink = [&](std::string_view piece) { out.append(piece); };
    spell_signature<Op>(sink);
    return out;
}

}  // namespace ve_ffi
