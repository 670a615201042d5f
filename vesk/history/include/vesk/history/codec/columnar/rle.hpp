#pragma once
// Run-length columns: each run starts with a zigzag signed header h; h > 0 is one value
// standing for h equal elements, h < 0 is −h literal values, 0 is invalid. Runs longer
// than 1,000,000,000 are refused. Values use the compact encoding of their type.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_core/expected.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk::columnar {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

template <class T>
using ColResult = ve_core::expected<T, ColumnarError>;

inline ve_core::unexpected<ColumnarError> col_fail(ColumnarError e) {
    return ve_core::unexpected<ColumnarError>(std::move(e));
}
inline ve_core::unexpected<ColumnarError> rle_fail(std::string text) {
    return col_fail(ColumnarError::rle_decode(std::move(text)));
}
inline ve_core::unexpected<ColumnarError> ser_fail(CompactError e) {
    return col_fail(ColumnarError::serialize(std::move(e)));
}

inline constexpr std::uint64_t kMaxRunLength = 1'000'000'000;
// Eager decoding and takes never expand a column past this many elements: a few bytes
// of runs must not turn into gigabytes of rows.
inline constexpr std::uint64_t kMaxColumnElements = std::uint64_t{1} << 24;

inline ve_core::unexpected<ColumnarError> too_many_elements(std::uint64_t max) {
    return ve_core::unexpected<ColumnarError>(
        ColumnarError::rle_decode(fmt::format("column holds more than {} elements", max)));
}

std::string int128_to_string(Int128 v);

// Taken elements and the bytes after what was read.
template <class T>
struct TakeResult {
    std::vector<T> values;
    ByteSpan rest;
};

// The compact form of one element type.
template <class T>
struct ValueCodec;

template <>
struct ValueCodec<std::uint8_t> {
    static void write(ByteVec& out, std::uint8_t v) { out.push_back(v); }
    static compact::CResult<std::uint8_t> read(compact::Reader& r) { return r.u8(); }
};
template <>
struct ValueCodec<std::uint32_t> {
    static void write(ByteVec& out, std::uint32_t v) { compact::write_u32(out, v); }
    static compact::CResult<std::uint32_t> read(compact::Reader& r) { return r.u32(); }
};
template <>
struct ValueCodec<std::uint64_t> {
    static void write(ByteVec& out, std::uint64_t v) { compact::write_u64(out, v); }
    static compact::CResult<std::uint64_t> read(compact::Reader& r) { return r.u64(); }
};
template <>
struct ValueCodec<std::int64_t> {
    static void write(ByteVec& out, std::int64_t v) { compact::write_i64(out, v); }
    static compact::CResult<std::int64_t> read(compact::Reader& r) { return r.i64(); }
};
template <>
struct ValueCodec<std::int32_t> {
    static void write(ByteVec& out, std::int32_t v) { compact::write_i32(out, v); }
    static compact::CResult<std::int32_t> read(compact::Reader& r) { return r.i32(); }
};
// Zigzag over 128 bits, then at most 19 LEB128 bytes.
template <>
struct ValueCodec<Int128> {
    static void write(ByteVec& out, Int128 v);
    static compact::CResult<Int128> read(compact::Reader& r);
};
template <>
struct ValueCodec<ByteVec> {
    static void write(ByteVec& out, const ByteVec& v) { compact::write_bytes(out, v); }
    static compact::CResult<ByteVec> read(compact::Reader& r) {
        auto b = r.bytes();
        if (!b.has_value()) return ve_core::unexpected(b.error());
        return ByteVec(b->begin(), b->end());
    }
};
template <>
struct ValueCodec<std::string> {
    static void write(ByteVec& out, const std::string& v) { compact::write_str(out, v); }
    static compact::CResult<std::string> read(compact::Reader& r) {
        auto s = r.str();
        if (!s.has_value()) return ve_core::unexpected(s.error());
        return std::string(*s);
    }
};

template <class T>
class RleEncoder {
public:
    void push(const T& v) {
        switch (state_) {
            case State::Empty:
                last_ = v;
                state_ = State::LoneVal;
                break;
            case State::LoneVal:
                if (last_ == v) {
                    state_ = State::Run;
                    count_ = 2;
                } else {
                    literal_.push_back(std::move(last_));
                    last_ = v;
                    state_ = State::LiteralRun;
                }
                break;
            case State::Run:
                if (last_ == v) {
                    ++count_;
                } else {
                    write_run();
                    last_ = v;
                    state_ = State::LoneVal;
                }
                break;
            case State::LiteralRun:
                if (last_ != v) {
                    literal_.push_back(std::move(last_));
                    last_ = v;
                } else {
                    write_literal();
                    state_ = State::Run;
                    count_ = 2;
                }
                break;
        }
    }

    ByteVec finish() && {
        switch (state_) {
            case State::Empty: break;
            case State::LoneVal:
                compact::write_i64(out_, -1);  // a literal run of one
                ValueCodec<T>::write(out_, last_);
                break;
            case State::Run: write_run(); break;
            case State::LiteralRun:
                literal_.push_back(std::move(last_));
                write_literal();
                break;
        }
        return std::move(out_);
    }

private:
    enum class State { Empty, LoneVal, Run, LiteralRun };
    void write_run() {
        compact::write_i64(out_, static_cast<std::int64_t>(count_));
        ValueCodec<T>::write(out_, last_);
    }
    void write_literal() {
        compact::write_i64(out_, -static_cast<std::int64_t>(literal_.size()));
        for (const auto& v : literal_) ValueCodec<T>::write(out_, v);
        literal_.clear();
    }

    ByteVec out_;
    State state_ = State::Empty;
    T last_{};
    std::uint64_t count_ = 0;
    std::vector<T> literal_;
};

template <class T>
ByteVec encode_rle_column(std::span<const T> values) {
    RleEncoder<T> enc;
    for (const auto& v : values) enc.push(v);
    return std::move(enc).finish();
}

// A run header: whether it was read, and the run. Shared with the bool column.
struct RunHeader {
    std::uint64_t len = 0;
    bool literal = false;
};
// Nothing at the end of the input. A malformed varint is a SerializeError when
// `strict`, else the end. Header 0 and runs above the limit are errors either way.
ColResult<std::optional<RunHeader>> read_run_header(compact::Reader& r, bool strict);

template <class T>
class RleDecoder {
public:
    using value_type = T;
    explicit RleDecoder(ByteSpan bytes) noexcept : r_(bytes) {}

    // Any unreadable header ends the column; other faults end it too.
    std::optional<T> next() {
        auto v = step(false);
        if (!v.has_value()) return std::nullopt;
        return std::move(*v);
    }
    ColResult<std::optional<T>> try_next() { return step(true); }

    // Exactly n elements and the bytes after the last byte read; what is left of the
    // current run is dropped. The input is first checked to hold n elements, so a
    // large n never sizes an allocation.
    ColResult<TakeResult<T>> take_n_finalize(std::uint64_t n) {
        auto avail = count_available(n);
        if (!avail.has_value()) return col_fail(avail.error());
        if (*avail < n) return rle_fail(fmt::format("The elements of decoder is less than n({})", n));
        if (n > kMaxColumnElements) return too_many_elements(kMaxColumnElements);
        TakeResult<T> out;
        out.values.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            auto v = step(false);
            if (!v.has_value()) return col_fail(v.error());
            if (!v->has_value()) return rle_fail(fmt::format("The elements of decoder is less than n({})", n));
            out.values.push_back(std::move(**v));
        }
        out.rest = r_.rest();
        return out;
    }

    // Every element to the end of the column, in one allocation.
    ColResult<std::vector<T>> decode_all(std::uint64_t max = kMaxColumnElements) {
        auto avail = count_available(max + 1);
        if (!avail.has_value()) return col_fail(avail.error());
        if (*avail > max) return too_many_elements(max);
        std::vector<T> out;
        out.reserve(static_cast<std::size_t>(*avail));
        while (true) {
            auto v = step(false);
            if (!v.has_value()) return col_fail(v.error());
            if (!v->has_value()) break;
            out.push_back(std::move(**v));
        }
        return out;
    }

    ByteSpan rest() const noexcept { return r_.rest(); }

    // Rows left in the current repeat run without reading further (0 inside a literal
    // run or between runs), and the value they repeat.
    std::uint64_t repeat_left() const noexcept { return literal_ ? 0 : left_; }
    const T& repeat_value() const noexcept { return value_; }
    // Passes over k ≤ repeat_left() rows.
    void skip_in_repeat(std::uint64_t k) noexcept { left_ -= k; }

private:
    ColResult<std::optional<T>> step(bool strict) {
        if (left_ == 0) {
            auto h = read_run_header(r_, strict);
            if (!h.has_value()) return col_fail(h.error());
            if (!h->has_value()) return std::optional<T>();
            left_ = (*h)->len;
            literal_ = (*h)->literal;
            if (!literal_) {
                auto v = ValueCodec<T>::read(r_);
                if (!v.has_value()) return ser_fail(v.error());
                value_ = std::move(*v);
            }
        }
        --left_;
        if (literal_) {
            auto v = ValueCodec<T>::read(r_);
            if (!v.has_value()) return ser_fail(v.error());
            return std::optional<T>(std::move(*v));
        }
        return std::optional<T>(value_);
    }

    // Elements available from here, counting no further than `want`; repeat runs are
    // counted without expanding them.
    ColResult<std::uint64_t> count_available(std::uint64_t want) const {
        compact::Reader r = r_;
        std::uint64_t avail = 0;
        auto skip = [&r](std::uint64_t k) -> ColResult<bool> {
            for (std::uint64_t i = 0; i < k; ++i) {
                auto v = ValueCodec<T>::read(r);
                if (!v.has_value()) return ser_fail(v.error());
            }
            return true;
        };
        if (left_ > 0) {
            if (literal_) {
                auto s = skip(left_);
                if (!s.has_value()) return col_fail(s.error());
            }
            avail = left_;
        }
        while (avail < want) {
            auto h = read_run_header(r, false);
            if (!h.has_value()) return col_fail(h.error());
            if (!h->has_value()) break;
            auto s = skip((*h)->literal ? (*h)->len : 1);
            if (!s.has_value()) return col_fail(s.error());
            avail += (*h)->len;
        }
        return avail;
    }

    compact::Reader r_;
    std::uint64_t left_ = 0;
    bool literal_ = false;
    T value_{};
};

}  // namespace vesk::columnar
