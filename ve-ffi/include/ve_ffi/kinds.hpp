#pragma once
// The value kinds that cross the engine interface, as the C++ types that hold
// them. The interface table names kinds with these aliases.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ve_ffi {

using Bool = bool;
using U32 = std::uint32_t;
using I64 = std::int64_t;
using U64 = std::uint64_t;
using F32 = float;
using F64 = double;
using Str = std::string;
template <class T>
using Opt = std::optional<T>;
template <class T>
using Seq = std::vector<T>;

template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};

template <class T>
struct IsSeq : std::false_type {};
template <class T>
struct IsSeq<std::vector<T>> : std::true_type {};

// A record: a struct made from the interface table, with its field list.
template <class T>
concept Record = requires { T::record_name; };

template <class T>
inline constexpr bool is_number_kind =
    std::is_same_v<T, U32> || std::is_same_v<T, I64> || std::is_same_v<T, U64> || std::is_same_v<T, F32> ||
    std::is_same_v<T, F64>;

// The fewest bytes a value of kind T takes inside a buffer. Readers use it to
// bound what a sequence count may reserve.
template <class T>
constexpr std::size_t min_wire_size() {
    if constexpr (std::is_same_v<T, Bool>) {
        return 1;
    } else if constexpr (is_number_kind<T>) {
        return sizeof(T);
    } else if constexpr (std::is_same_v<T, Str> || IsSeq<T>::value) {
        return 4;
    } else if constexpr (IsOpt<T>::value) {
        return 1;
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        std::size_t total = 0;
        T::describe([&](auto kind, const char*) { total += min_wire_size<typename decltype(kind)::type>(); });
        return total;
    }
}

}  // namespace ve_ffi
