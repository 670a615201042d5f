// Linked into every test program. When one dies of a signal, ctest says no more
// than "SegFault"; this writes the test that was running and the failing thread's
// stack to stderr first. Sanitizer builds keep their own, better, reports.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

namespace {

void write_text(const char* text) {
    if (text != nullptr) (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

void report(int signal_number) {
    write_text("\n*** ");
    write_text(sigabbrev_np(signal_number));
    // The test registry is not read under a lock; the process is dying either way.
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        write_text(" during ");
        write_text(test->test_suite_name());
        write_text(".");
        write_text(test->name());
    }
    write_text(", stack of the failing thread:\n");
    std::array<void*, 64> frames{};
    const int depth = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    ::backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
}

void on_fatal_signal(int signal_number) {
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    if (!reporting.test_and_set()) report(signal_number);
    // The handler was reset on entry: the signal ends the program as before.
    ::raise(signal_number);
}

// A stack of its own for the handler, so that an overflow of the main thread's
// stack is reported too.
alignas(16) std::array<char, 64 * 1024> handler_stack;

const bool installed = [] {
    // The first call loads what unwinding needs, which is not safe in a handler.
    std::array<void*, 4> warm{};
    (void)::backtrace(warm.data(), static_cast<int>(warm.size()));
    stack_t alternate{};
    alternate.ss_sp = handler_stack.data();
    alternate.ss_size = handler_stack.size();
    (void)::sigaltstack(&alternate, nullptr);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        (void)::sigaction(signal_number, &action, nullptr);
    }
    return true;
}();

}  // namespace
