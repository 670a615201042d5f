// The demo operations that call a model, in a build without a network client
// (the fuzz build).
#include "ve_ffi/demo/demo_operations.hpp"

namespace ve_ffi::demo {

ve_core::expected<FfiDemoPlan, FfiError> demo_plan(Str, Seq<Str>, Str, Str, Seq<Str>) {
    return ve_core::unexpected(FfiError::io("not available"));
}

ve_core::expected<Seq<FfiDemoMock>, FfiError> demo_synthesize(Str, Seq<FfiDemoScene>, Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

ve_core::expected<FfiDemoMock, FfiError> demo_synthesize_scene(Str, FfiDemoScene, Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

}  // namespace ve_ffi::demo
