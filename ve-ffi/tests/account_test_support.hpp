#pragma once
// Calling the settings and account operations through their C entry points, with a
// temporary home folder and a fake token store in place.
#include <string>

#include "ffi_test_support.hpp"
#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_ffi::test {

// The FfiError of a status-1 outcome, read from its error bytes.
inline FfiError error_of(const Outcome& out) {
    const auto& b = out.error;
    auto be32_at = [&](std::size_t i) {
        return (std::uint32_t(b[i]) << 24) | (std::uint32_t(b[i + 1]) << 16) | (std::uint32_t(b[i + 2]) << 8) |
               std::uint32_t(b[i + 3]);
    };
    if (b.size() < 8 || b.size() != 8 + be32_at(4)) return FfiError::io("<unreadable error buffer>");
    return FfiError{static_cast<FfiError::Kind>(be32_at(0)), std::string(b.begin() + 8, b.end())};
}

template <class T>
T result_of(const Outcome& out) {
    auto v = lift<T>(out.result.data(), out.result.size());
    if (!v.has_value()) throw std::runtime_error("unreadable result buffer");
    return *v;
}

template <class Fn, class... A>
Outcome call_returning(Fn* fn, A... args) {
    CallStatus status{};
    Outcome out;
    ByteBuffer result = fn(args..., &status);
    out.result_empty = is_all_zero(result);
    out.result = take(result);
    out.code = status.code;
    out.error = take(status.error_buf);
    return out;
}

template <class Fn, class... A>
Outcome call_void(Fn* fn, A... args) {
    CallStatus status{};
    Outcome out;
    fn(args..., &status);
    out.code = status.code;
    out.error = take(status.error_buf);
    return out;
}

// A temporary home and a fake token store for the life of a test.
struct AccountSandbox {
    ve_project::testing::UserFolders folders;
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use{store};

    std::filesystem::path settings_file() const { return folders.data_dir() / "settings.json"; }
};

}  // namespace ve_ffi::test
