#pragma once
// A stand-in for libreelcore in tests: it exports the same C symbols and is
// scripted through this API. It keeps a log of every call with its arguments
// and counts buffers made, released twice and still alive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::ve_ffi::fake {

using Bytes = std::vector<std::uint8_t>;

// A buffer the fake hands out. With `null_data` its data pointer is null and
// its length is the size of `bytes`.
struct ScriptedBuffer {
    Bytes bytes;
    bool null_data = false;
};

// What one operation answers: a status code, the error buffer for a non-zero
// code, and the direct result for code 0.
struct Reply {
    std::int8_t code = 0;
    ScriptedBuffer error;
    ScriptedBuffer result;
};

struct Arg {
    enum class Kind { buffer, number, flag };
    Kind kind = Kind::buffer;
    Bytes bytes;          // buffer: its contents
    bool null_data = false;
    double number = 0;    // number
    std::int8_t flag = 0; // flag
};

struct Call {
    std::string function;  // the C symbol, e.g. "ve_ffi_fn_brain_send"
    std::vector<Arg> args;
    std::string thread;    // the calling thread's name
};

struct Counters {
    std::uint64_t from_bytes = 0;        // ve_ffi_bytebuffer_from_bytes calls
    std::uint64_t frees = 0;             // buffers released through ve_ffi_bytebuffer_free
    std::uint64_t double_frees = 0;      // releases of a buffer not alive (or an argument already consumed)
    std::uint64_t argument_frees = 0;    // releases of a buffer made by from_bytes
    std::uint64_t live = 0;              // buffers handed out and not yet released or consumed
};

// Back to a fresh engine: contract 26, the table's checksums, every operation
// answering its empty value, an empty log, counters at zero.
void reset();

void set_contract_version(std::uint32_t version);
void set_checksum(std::string_view operation, std::uint16_t checksum);
// The table's checksum of an operation.
std::uint16_t table_checksum(std::string_view operation);

// Every later call of the operation answers `reply`.
void script(std::string_view operation, Reply reply);
// The next call of the operation (after any queued before) answers `reply`; once
// the queue is empty, calls answer the standing script again.
void script_next(std::string_view operation, Reply reply);
// A successful result holding `bytes`.
void script_result(std::string_view operation, Bytes bytes);

// Later calls of the operation wait, before they are logged or answered, until
// it is released; release() lets every waiting and later call through.
void hold(std::string_view operation);
void release(std::string_view operation);
// Calls of the operation now waiting at its hold.
int held_calls(std::string_view operation);

// Off: calls are counted but not logged (for long runs).
void set_logging(bool on);
// Each call's function name is also appended as a line to this file, so that a
// process that ends abruptly leaves its log behind.
void set_call_log_file(const std::string& path);

std::vector<Call> calls();
Counters counters();
// The function names of the log, in order.
std::vector<std::string> call_names();

}  // namespace kestrova::ve_ffi::fake
