#pragma once
// The value kinds of the engine interface as the application holds them. The
// names are those the interface table uses, so the table expands here into the
// application's own records and wrappers.
#include "ve_ffi/kinds.hpp"

namespace kestrova::ve_ffi {

using Bool = ::ve_ffi::Bool;
using U32 = ::ve_ffi::U32;
using I64 = ::ve_ffi::I64;
using U64 = ::ve_ffi::U64;
using F32 = ::ve_ffi::F32;
using F64 = ::ve_ffi::F64;
using Str = ::ve_ffi::Str;
template <class T>
using Opt = ::ve_ffi::Opt<T>;
template <class T>
using Seq = ::ve_ffi::Seq<T>;

using ::ve_ffi::IsOpt;
using ::ve_ffi::IsSeq;
using ::ve_ffi::Record;

}  // namespace kestrova::ve_ffi
