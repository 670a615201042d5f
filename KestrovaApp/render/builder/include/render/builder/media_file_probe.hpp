#pragma once
#include "render/builder/source_probe.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrova::render {

// Probes files by opening them with the media kit, once per file version: an answer
// is kept until the file's size or modification time changes. Safe to share between
// builds on several threads.
class MediaFileProbe final : public SourceProbe {
public:
    ProbeInfo probe(const std::string& path) override;

    // How many files this probe has opened.
    int opens() const { return opens_.load(); }

private:
    struct Version {
        std::int64_t size = -1;
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };
    struct Entry {
        Version version;
        ProbeInfo info;
    };

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> cache_;
    std::atomic<int> opens_{0};
};

}  // namespace kestrova::render
