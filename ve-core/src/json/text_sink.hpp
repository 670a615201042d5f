#pragma once
// Raw writing at the end of a text: a writer asks for room, writes through a
// pointer and moves the cursor, instead of one std::string call per token.
// Room is the text's whole capacity, taken without filling it (the text's own
// growth stays geometric); the unused end is cut off when the sink goes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ve_core::json::detail {

class TextSink {
public:
    // Writes after what `out` holds.
    explicit TextSink(std::string& out) noexcept : out_(out), cur_(out.data() + out.size()), end_(cur_) {}
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;
    ~TextSink() { out_.resize(static_cast<std::size_t>(cur_ - out_.data())); }

    // At least `n` writable bytes at the cursor; done() then says how far
    // they were written.
    // Inline at every call, with the growth out of line: asked for at almost
    // every token.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]] grow(n);
        return cur_;
    }
    void done(char* end) noexcept { cur_ = end; }

    void put(char c) {
        room(1);
        *cur_++ = c;
    }
    void append(const char* p, std::size_t n) {
        if (n == 0) return;
        std::memcpy(room(n), p, n);
        cur_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }

private:
    [[gnu::noinline]] void grow(std::size_t n) {
        const auto used = static_cast<std::size_t>(cur_ - out_.data());
        // Bytes past the cursor are written before anything reads them, and
        // cut off when the sink goes.
        out_.resize_and_overwrite(std::max(used + n, out_.capacity()), [](char*, std::size_t size) { return size; });
        cur_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* cur_;
    char* end_;
};

// The JSON literal of `text` (see string_escape.hpp): the bytes as they are,
// or with each maximal invalid UTF-8 subpart replaced by U+FFFD, giving
// whether there was none.
void put_quoted(TextSink& sink, std::string_view text);
bool put_quoted_lossy(TextSink& sink, std::string_view text);

}  // namespace ve_core::json::detail
