#pragma once
// The records that cross the engine interface, made from the interface table:
// plain value types whose fields are in wire order. Each record can list its
// fields with their values (`visit`, stopping at the first visitor that returns
// false) and, without a value, with their kinds (`describe`).
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/kinds.hpp"

namespace ve_ffi {

#define VE_FFI_RECORD_FIELD(kind, field) kind field{};
#define VE_FFI_RECORD_VISIT(kind, field) \
    if (!v(#field, self.field)) return false;
#define VE_FFI_RECORD_DESCRIBE(kind, field) v(std::type_identity<kind>{}, #field);
#define VE_FFI_DEFINE_RECORD(R)                                              \
    struct R {                                                               \
        static constexpr std::string_view record_name = #R;                  \
        VE_FFI_FIELDS_##R(VE_FFI_RECORD_FIELD)                               \
                                                                             \
        template <class Self, class V>                                       \
        static bool visit(Self& self, V&& v) {                               \
            VE_FFI_FIELDS_##R(VE_FFI_RECORD_VISIT) return true;              \
        }                                                                    \
        template <class V>                                                   \
        static constexpr void describe(V&& v) {                              \
            VE_FFI_FIELDS_##R(VE_FFI_RECORD_DESCRIBE)                        \
        }                                                                    \
        friend bool operator==(const R&, const R&) = default;                \
    };

VE_FFI_RECORDS(VE_FFI_DEFINE_RECORD)

#undef VE_FFI_DEFINE_RECORD
#undef VE_FFI_RECORD_DESCRIBE
#undef VE_FFI_RECORD_VISIT
#undef VE_FFI_RECORD_FIELD

// The only error that crosses the boundary. On the wire: the variant's index
// (Io = 1, Parse = 2) as a signed 32-bit number, then the message.
struct FfiError {
    enum class Kind : std::int32_t {
        Io = 1,     // the operation's work failed
        Parse = 2,  // an input cannot be parsed
    };

    Kind kind = Kind::Io;
    std::string message;

    static FfiError io(std::string message) { return FfiError{Kind::Io, std::move(message)}; }
    static FfiError parse(std::string message) { return FfiError{Kind::Parse, std::move(message)}; }

    friend bool operator==(const FfiError&, const FfiError&) = default;
};

}  // namespace ve_ffi
