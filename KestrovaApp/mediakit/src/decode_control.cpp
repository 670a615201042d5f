/*
 * Holds a process-wide stop flag and a count of opened decoders. Relaxed atomics suffice because
 * neither guards other data; a stop stays in force until clear_stop_request().
 */
#include "mediakit/decode_control.hpp"

#include "ffmpeg_support.hpp"

#include <atomic>

namespace kestrova::mediakit {
namespace {
std::atomic<bool> stop_flag{false};
std::atomic<std::uint64_t> opened_count{0};
}  // namespace

void request_stop() { stop_flag.store(true, std::memory_order_relaxed); }
bool stop_requested() { return stop_flag.load(std::memory_order_relaxed); }
void clear_stop_request() { stop_flag.store(false, std::memory_order_relaxed); }
std::uint64_t decoders_opened() { return opened_count.load(std::memory_order_relaxed); }

namespace detail {
// An atomic add, so decoders opened on several threads at once are all counted.
void count_decoder_opened() { opened_count.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace kestrova::mediakit
