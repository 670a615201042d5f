#pragma once

// Questions about the process-wide engine runtime that never create it: callers
// that must not start worker threads (operations without asynchronous work) ask
// here instead of touching engine_runtime().
namespace ve_core::runtime {

// Whether engine_runtime() has been created.
bool engine_runtime_created() noexcept;
// Whether the calling thread is one of engine_runtime()'s workers (false while it
// does not exist).
bool on_engine_runtime_worker() noexcept;

}  // namespace ve_core::runtime
