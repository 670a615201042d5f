/*
 * Answers the engine's C symbols from scripted replies and keeps account of the buffers that pass
 * through them. Each generated operation goes through serve, which waits at a hold, then locks the
 * shared state, consumes the arguments, records the call and picks a queued reply, a standing one
 * or the empty value. Buffers leave through hand_out or from_bytes and come back through
 * take_back, when an argument is consumed or the caller frees one. Scripts must be set before the
 * calls they answer, and reset must wait until no caller still uses a buffer, because it frees
 * them all.
 */
#include "fake_engine.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>

#include "ve_ffi/checksum.hpp"
#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/kinds.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/records.hpp"
#include "ve_ffi/reelcore.h"

namespace kestrova::ve_ffi::fake {
namespace {

// The mutex guards every field. The helpers that take a State& expect it to be held already and do
// not lock, since a std::mutex must not be locked twice by one thread. Between calls,
// counters.live equals the size of live plus null_handouts.
struct State {
    std::mutex mutex;
    std::uint32_t contract = 26;
    std::map<std::string, std::uint16_t, std::less<>> checksums;
    std::map<std::string, Reply, std::less<>> replies;
    std::map<std::string, std::deque<Reply>, std::less<>> queued;  // answered before `replies`, in order
    std::vector<Call> log;
    bool logging = true;
    int log_fd = -1;
    Counters counters;
    std::set<const std::uint8_t*> live;            // handed out, not yet back
    // A subset of live, which lets a release tell an argument from a result.
    std::set<const std::uint8_t*> arguments;       // made by from_bytes, alive
    // Null pointers cannot be told apart in a set, so these are only counted.
    std::uint64_t null_handouts = 0;               // null-data buffers not yet back
    std::vector<std::uint8_t*> retired;            // kept until reset, so addresses are never reused
};

State& state() {
    // Created on first use, so it is ready even during static initialisation, and never destroyed,
    // so calls made while the process exits still find it.
    static State* s = new State();
    return *s;
}

// Holds live apart from the state so that a held call blocks nobody else.
struct Holds {
    std::mutex mutex;
    std::condition_variable released;
    // An entry means that the operation is held, even at a count of zero. The transparent
    // comparison lets a string_view be looked up without building a string.
    std::map<std::string, int, std::less<>> waiting;  // held operations, with their waiting calls
};

Holds& holds() {
    static Holds* h = new Holds();
    return *h;
}

// Returns at once for an operation that is not held. Otherwise it counts itself and sleeps until
// the entry is gone.
void wait_if_held(std::string_view operation) {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    auto it = h.waiting.find(operation);
    if (it == h.waiting.end()) return;
    ++it->second;
    h.released.notify_all();
    // The wait gives up the mutex while it sleeps, which lets release take it. The condition is
    // checked again on each wake, so a wake meant for another operation lets nobody through.
    h.released.wait(lock, [&] { return h.waiting.find(operation) == h.waiting.end(); });
}

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

template <class Op>
std::uint16_t checksum_of() {
    return ::ve_ffi::checksum<Op>();
}

// Starts from an empty map, which also drops any checksum set by a test.
void load_table_checksums(State& s) {
    s.checksums.clear();
    ::ve_ffi::for_each_operation([&](auto id) {
        using Op = typename decltype(id)::type;
        s.checksums[std::string(Op::name)] = checksum_of<Op>();
    });
}

void record(State& s, Call call) {
    // Written straight to the descriptor, with no buffer in the process, so the lines remain after
    // an abrupt exit. It does not depend on the logging switch, and it comes before the move below
    // empties the call.
    if (s.log_fd >= 0) {
        std::string line = call.function + "\n";
        (void)!::write(s.log_fd, line.data(), line.size());
    }
    if (s.logging) s.log.push_back(std::move(call));
}

// Copies the scripted bytes into fresh memory and enters it as alive, so a standing reply can be
// handed out many times, each time as a buffer of its own.
ByteBuffer hand_out(State& s, const ScriptedBuffer& scripted) {
    if (scripted.null_data) {
        ++s.null_handouts;
        ++s.counters.live;
        return ByteBuffer{0, scripted.bytes.size(), nullptr};
    }
    // The extra byte gives an empty result a real address of its own, since malloc(0) may return
    // null. Five bytes take an allocation of six, with a length of 5.
    auto* data = static_cast<std::uint8_t*>(std::malloc(scripted.bytes.size() + 1));
    if (!scripted.bytes.empty()) std::memcpy(data, scripted.bytes.data(), scripted.bytes.size());
    s.live.insert(data);
    ++s.counters.live;
    return ByteBuffer{scripted.bytes.size() + 1, scripted.bytes.size(), data};
}

// Takes a buffer back; false when it was not alive.
bool take_back(State& s, ByteBuffer buf) {
    if (buf.data == nullptr) {
        // Any null buffer settles one outstanding null handout. With none outstanding, the release
        // counts as not alive.
        if (s.null_handouts == 0) return false;
        --s.null_handouts;
        --s.counters.live;
        return true;
    }
    auto it = s.live.find(buf.data);
    if (it == s.live.end()) return false;
    s.live.erase(it);
    s.arguments.erase(buf.data);
    // The memory is kept, not freed. If malloc gave the address out again, a second release of
    // this buffer would find the newer one alive and pass unnoticed.
    s.retired.push_back(buf.data);
    --s.counters.live;
    return true;
}

template <class K>
constexpr bool is_buffer_kind = !std::is_same_v<K, ::ve_ffi::F64> && !std::is_same_v<K, ::ve_ffi::Bool>;

// The bytes of a result of kind R that holds its empty value: zero bytes of its
// smallest encoding give empty strings and sequences, absent optionals, false
// and 0; a string on its own is no bytes at all.
template <class R>
Bytes empty_result() {
    if constexpr (std::is_void_v<R> || std::is_same_v<R, ::ve_ffi::Str>) {
        return {};
    } else {
        return Bytes(::ve_ffi::min_wire_size<R>(), 0);
    }
}

Arg take_argument(State& s, ByteBuffer buf) {
    Arg arg;
    arg.kind = Arg::Kind::buffer;
    arg.null_data = buf.data == nullptr;
    if (buf.data != nullptr) arg.bytes.assign(buf.data, buf.data + buf.len);
    // The engine consumes its arguments.
    take_back(s, buf);
    return arg;
}
Arg take_argument(State&, double v) {
    Arg arg;
    arg.kind = Arg::Kind::number;
    arg.number = v;
    return arg;
}
// Without this overload a flag would convert to double and be recorded as a number.
Arg take_argument(State&, std::int8_t v) {
    Arg arg;
    arg.kind = Arg::Kind::flag;
    arg.flag = v;
    return arg;
}

// The common body of the generated operations. Only the hold happens outside the state's lock, so
// a waiting call does not stop others.
template <class Op, class... A>
auto serve(CallStatus* status, A... args) {
    using R = typename Op::Result;
    wait_if_held(Op::name);
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Arguments are consumed before the reply is chosen, so a call that is to fail takes them too
    // and the caller must not free them. The comma fold keeps them in their declared order.
    Call call;
    call.function = "ve_ffi_fn_" + std::string(Op::name);
    call.thread = thread_name();
    (call.args.push_back(take_argument(s, args)), ...);
    record(s, std::move(call));
    Reply reply;
    auto it = s.replies.find(Op::name);
    // Queued replies go first. With A and B queued and C as the standing script, four calls answer
    // A, B, C, C. A queued reply is moved out, a standing one is copied so that it can serve
    // again.
    if (auto q = s.queued.find(Op::name); q != s.queued.end() && !q->second.empty()) {
        reply = std::move(q->second.front());
        q->second.pop_front();
    } else if (it != s.replies.end()) {
        reply = it->second;
    } else {
        reply.result.bytes = empty_result<R>();
    }
    // On code 0 the status is left untouched, so the caller has to pass it in already zeroed.
    if (reply.code != 0) {
        status->code = reply.code;
        status->error_buf = hand_out(s, reply.error);
    }
    if constexpr (!std::is_void_v<R>) {
        // This empty buffer is not entered as alive. A caller that freed it after an error would
        // raise double_frees, unless a null handout is outstanding.
        if (reply.code != 0) return ByteBuffer{};
        return hand_out(s, reply.result);
    }
}

// Calls are recorded here as well, which lets the interface tests check the order in which
// checksums are read.
std::uint16_t serve_checksum(const char* operation) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, Call{std::string("ve_ffi_checksum_") + operation, {}, {}});
    return s.checksums[operation];
}

}  // namespace

// Held calls are let go first, in a scope of their own, so the two mutexes are never held
// together. Every buffer handed out before is invalid afterwards.
void reset() {
    {
        std::lock_guard lock(holds().mutex);
        holds().waiting.clear();
        holds().released.notify_all();
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.contract = 26;
    load_table_checksums(s);
    s.replies.clear();
    s.queued.clear();
    s.log.clear();
    s.logging = true;
    if (s.log_fd >= 0) ::close(s.log_fd);
    s.log_fd = -1;
    s.counters = Counters{};
    // take_back moves an address from live to retired, so it is in one set or the other and is
    // freed once. Arguments need no loop, being part of live.
    for (auto* p : s.live) std::free(const_cast<std::uint8_t*>(p));
    for (auto* p : s.retired) std::free(p);
    s.live.clear();
    s.arguments.clear();
    s.retired.clear();
    s.null_handouts = 0;
}

void set_contract_version(std::uint32_t version) {
    std::lock_guard lock(state().mutex);
    state().contract = version;
}

void set_checksum(std::string_view operation, std::uint16_t checksum) {
    std::lock_guard lock(state().mutex);
    state().checksums[std::string(operation)] = checksum;
}

// Computed from the table and not read from the state, so it needs no lock and ignores what
// set_checksum stored. An unknown name gives 0.
std::uint16_t table_checksum(std::string_view operation) {
    std::uint16_t out = 0;
    ::ve_ffi::for_each_operation([&](auto id) {
        using Op = typename decltype(id)::type;
        if (Op::name == operation) out = checksum_of<Op>();
    });
    return out;
}

void script(std::string_view operation, Reply reply) {
    std::lock_guard lock(state().mutex);
    state().replies[std::string(operation)] = std::move(reply);
}

void script_next(std::string_view operation, Reply reply) {
    std::lock_guard lock(state().mutex);
    state().queued[std::string(operation)].push_back(std::move(reply));
}

void script_result(std::string_view operation, Bytes bytes) {
    Reply reply;
    reply.result.bytes = std::move(bytes);
    script(operation, std::move(reply));
}

void hold(std::string_view operation) {
    std::lock_guard lock(holds().mutex);
    // Holding an operation twice keeps the count of calls already waiting.
    holds().waiting.try_emplace(std::string(operation), 0);
}

void release(std::string_view operation) {
    std::lock_guard lock(holds().mutex);
    // Erasing the entry is what lets calls through. The notification only makes the sleepers look
    // again.
    if (auto it = holds().waiting.find(operation); it != holds().waiting.end()) holds().waiting.erase(it);
    holds().released.notify_all();
}

int held_calls(std::string_view operation) {
    std::lock_guard lock(holds().mutex);
    auto it = holds().waiting.find(operation);
    return it == holds().waiting.end() ? 0 : it->second;
}

void set_logging(bool on) {
    std::lock_guard lock(state().mutex);
    state().logging = on;
}

void set_call_log_file(const std::string& path) {
    std::lock_guard lock(state().mutex);
    if (state().log_fd >= 0) ::close(state().log_fd);
    // The file starts empty and each line goes to its end. If opening fails the descriptor is -1,
    // and record then writes no file.
    state().log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

std::vector<Call> calls() {
    std::lock_guard lock(state().mutex);
    return state().log;
}

Counters counters() {
    std::lock_guard lock(state().mutex);
    return state().counters;
}

// Takes no lock itself, because calls() does and hands back a copy.
std::vector<std::string> call_names() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.function);
    return out;
}

}  // namespace kestrova::ve_ffi::fake

using namespace kestrova::ve_ffi::fake;

namespace {
// Loads the table's checksums before the first call.
const bool initialised = [] {
    reset();
    return true;
}();
}  // namespace

extern "C" {

ByteBuffer ve_ffi_bytebuffer_from_bytes(ByteSpan bytes, CallStatus*) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Call call;
    call.function = "ve_ffi_bytebuffer_from_bytes";
    Arg arg;
    arg.null_data = bytes.data == nullptr;
    if (bytes.data != nullptr && bytes.len > 0) arg.bytes.assign(bytes.data, bytes.data + bytes.len);
    call.args.push_back(std::move(arg));
    record(s, std::move(call));
    ++s.counters.from_bytes;
    // A length of zero or below makes an empty buffer, which still gets an address to be tracked
    // by.
    std::size_t n = bytes.len > 0 ? static_cast<std::size_t>(bytes.len) : 0;
    auto* data = static_cast<std::uint8_t*>(std::malloc(n + 1));
    if (n > 0) std::memcpy(data, bytes.data, n);
    s.live.insert(data);
    // The buffer is in both sets until an operation consumes it or the caller frees it.
    s.arguments.insert(data);
    ++s.counters.live;
    return ByteBuffer{n + 1, n, data};
}

void ve_ffi_bytebuffer_free(ByteBuffer buf, CallStatus*) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, Call{"ve_ffi_bytebuffer_free", {}, {}});
    // Has to be read before take_back, which removes the address from arguments.
    bool was_argument = buf.data != nullptr && s.arguments.count(buf.data) > 0;
    if (was_argument) ++s.counters.argument_frees;
    if (take_back(s, buf)) {
        ++s.counters.frees;
    } else {
        // Reached for a buffer released before, an argument that an operation has consumed, or an
        // address that was never handed out.
        ++s.counters.double_frees;
    }
}

ByteBuffer ve_ffi_bytebuffer_alloc(std::uint64_t, CallStatus*) noexcept { return ByteBuffer{}; }
ByteBuffer ve_ffi_bytebuffer_reserve(ByteBuffer buf, std::uint64_t, CallStatus*) noexcept { return buf; }

std::uint32_t ve_ffi_contract_version(void) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, Call{"ve_ffi_contract_version", {}, {}});
    return s.contract;
}

}  // extern "C"

// Expanded inside the engine's namespace, where the table's kind names resolve.
namespace ve_ffi {

// The C type of each argument: a double, a one-byte flag, or a buffer for all other kinds. Each
// has its own take_argument overload.
template <class K>
using FakeCArg = std::conditional_t<std::is_same_v<K, F64>, double,
                                    std::conditional_t<std::is_same_v<K, Bool>, std::int8_t, ByteBuffer>>;

extern "C" {

#define FAKE_PARAM(kind, arg) FakeCArg<kind> arg
#define FAKE_NAME(kind, arg) arg
// Defines both symbols of one operation. For an operation without arguments __VA_OPT__ drops the
// commas, which leaves the status as the only parameter.
#define FAKE_OPERATION(op_, result_, fails_, ...)                                                               \
    std::conditional_t<std::is_void_v<op::op_::Result>, void, ByteBuffer> ve_ffi_fn_##op_(                     \
        VE_FFI_EACH_ARG(FAKE_PARAM, __VA_ARGS__) __VA_OPT__(, ) CallStatus* out_status) noexcept {             \
        return ::kestrova::ve_ffi::fake::serve<op::op_>(out_status __VA_OPT__(, )                              \
                                                         VE_FFI_EACH_ARG(FAKE_NAME, __VA_ARGS__));              \
    }                                                                                                           \
    std::uint16_t ve_ffi_checksum_##op_(void) noexcept {                                                        \
        return ::kestrova::ve_ffi::fake::serve_checksum(#op_);                                                  \
    }
VE_FFI_OPERATIONS(FAKE_OPERATION)

}  // extern "C"
}  // namespace ve_ffi
