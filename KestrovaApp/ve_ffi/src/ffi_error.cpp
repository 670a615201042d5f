/*
 * Gives FfiError its printed forms, equality and hash. Messages count as equal when they are
 * canonically equivalent, and the hash follows the same rule by going through hash_into.
 */
#include "kestrova/ve_ffi/ffi_error.hpp"

#include "kestrova/ve_ffi/value_semantics.hpp"
#include "ve_core/debug_string.hpp"

namespace kestrova::ve_ffi {

std::string FfiError::description() const {
    std::string out = kind == Kind::Parse ? "Parse(" : "Io(";
    ve_core::append_debug_quoted(out, message);
    out.push_back(')');
    return out;
}

std::string FfiError::localized_description() const { return "KestrovaApp.FfiError." + description(); }

bool operator==(const FfiError& a, const FfiError& b) {
    return a.kind == b.kind && canonically_equal(a.message, b.message);
}

std::size_t hash_value(const FfiError& error) {
    std::size_t seed = 0;
    // The kind is mixed in too, so equal messages under different kinds normally hash apart.
    hash_mix(seed, error.kind == FfiError::Kind::Io ? 0 : 1);
    hash_into(seed, error.message);
    return seed;
}

}  // namespace kestrova::ve_ffi
