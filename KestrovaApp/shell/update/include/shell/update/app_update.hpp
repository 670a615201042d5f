#pragma once
// One release offered for installation, as the update check found it.
#include <array>
#include <cstdint>
#include <string>

namespace kestrova::shell::update {

// What the downloaded archive must be: its size, digest and the signature over both.
struct ReleaseArchive {
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> sha256{};
    std::array<std::uint8_t, 64> signature{};
    friend bool operator==(const ReleaseArchive&, const ReleaseArchive&) = default;
};

struct AppUpdate {
    std::string version;
    std::string url;
    std::string notes;
    bool mandatory = false;
    ReleaseArchive archive;
    friend bool operator==(const AppUpdate&, const AppUpdate&) = default;
};

}  // namespace kestrova::shell::update
