#pragma once
// The records that cross the engine interface, as application values. They are
// expanded from the engine's interface table, so their fields, order and kinds
// are the engine's; field names keep the table's snake_case.
//
// Each record offers what the engine's writer and the checksum need (`record_name`,
// `visit`, `describe`), a field-by-field walk of two values (`visit_pair`), and
// equality and hashing by the rules of value_semantics.hpp.
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>

#include "kestrova/ve_ffi/kinds.hpp"
#include "kestrova/ve_ffi/value_semantics.hpp"
#include "ve_ffi/interface_table.hpp"

namespace kestrova::ve_ffi {

#define KESTROVA_RECORD_FIELD(kind, field) kind field{};
#define KESTROVA_RECORD_VISIT(kind, field) \
    if (!v(#field, self.field)) return false;
#define KESTROVA_RECORD_VISIT_PAIR(kind, field) \
    if (!v(a.field, b.field)) return false;
#define KESTROVA_RECORD_DESCRIBE(kind, field) v(std::type_identity<kind>{}, #field);
#define KESTROVA_DEFINE_RECORD(R)                                                        \
    struct R {                                                                           \
        static constexpr std::string_view record_name = #R;                              \
        VE_FFI_FIELDS_##R(KESTROVA_RECORD_FIELD)                                         \
                                                                                         \
        template <class Self, class V>                                                   \
        static bool visit(Self& self, V&& v) {                                           \
            VE_FFI_FIELDS_##R(KESTROVA_RECORD_VISIT) return true;                        \
        }                                                                                \
        template <class V>                                                               \
        static bool visit_pair(const R& a, const R& b, V&& v) {                          \
            VE_FFI_FIELDS_##R(KESTROVA_RECORD_VISIT_PAIR) return true;                   \
        }                                                                                \
        template <class V>                                                               \
        static constexpr void describe(V&& v) {                                          \
            VE_FFI_FIELDS_##R(KESTROVA_RECORD_DESCRIBE)                                  \
        }                                                                                \
        friend bool operator==(const R& a, const R& b) { return values_equal(a, b); }    \
    };                                                                                   \
    inline std::size_t hash_value(const R& value) { return value_hash(value); }

VE_FFI_RECORDS(KESTROVA_DEFINE_RECORD)

#undef KESTROVA_DEFINE_RECORD
#undef KESTROVA_RECORD_DESCRIBE
#undef KESTROVA_RECORD_VISIT_PAIR
#undef KESTROVA_RECORD_VISIT
#undef KESTROVA_RECORD_FIELD

// Calls f(std::type_identity<R>{}) for every record, in table order.
template <class F>
constexpr void for_each_record(F&& f) {
#define KESTROVA_VISIT_RECORD(R) f(std::type_identity<R>{});
    VE_FFI_RECORDS(KESTROVA_VISIT_RECORD)
#undef KESTROVA_VISIT_RECORD
}

}  // namespace kestrova::ve_ffi

#define KESTROVA_RECORD_HASH(R)                                                  \
    template <>                                                                  \
    struct std::hash<kestrova::ve_ffi::R> {                                      \
        std::size_t operator()(const kestrova::ve_ffi::R& value) const {         \
            return kestrova::ve_ffi::hash_value(value);                          \
        }                                                                        \
    };
VE_FFI_RECORDS(KESTROVA_RECORD_HASH)
#undef KESTROVA_RECORD_HASH
