#pragma once
// Opening an address in the user's browser: `xdg-open` started directly with an
// argument vector (never through a shell). Tests put a hook in its place.
#include <functional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_core {

// Called with the failure text when the opener exits unsuccessfully after it was
// started; runs on a helper thread that waits for the opener.
using OpenFailureHandler = std::function<void(std::string)>;

// Starts the opener for `url`. An error when it cannot be started; a later non-zero
// exit goes to `on_failure`.
ve_core::expected<void, std::string> open_url(std::string_view url, OpenFailureHandler on_failure = {});

using UrlOpenerHook = std::function<ve_core::expected<void, std::string>(std::string_view url)>;

// Tests: routes every open_url to `hook` while the object lives.
class ScopedUrlOpener {
public:
    explicit ScopedUrlOpener(UrlOpenerHook hook);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

private:
    UrlOpenerHook previous_;
};

}  // namespace ve_core
