#pragma once
// Releases made at test time: a key pair, tar archives compressed with zstd and
// written with libarchive, signed manifest entries, and an installed program
// folder "<tmp>/it's here/kestrova" at version 0.2.0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/update/app_update.hpp"
#include "shell/update/release_signature.hpp"

namespace kestrova::shell::update::test {

// The platform the test releases are made for.
inline constexpr const char* platform = "linux-x86_64";

struct KeyPair {
    std::string privatePem;
    PublicKey publicKey{};
};

// One per test program: making keys is cheap, but one is enough.
const KeyPair& testKey();
// Another key, whose signatures the first does not accept.
const KeyPair& otherKey();

enum class EntryType { Folder, File, Link, HardLink, CharDevice, Fifo };

struct ArchiveEntry {
    std::string name;
    EntryType type = EntryType::File;
    std::string data;
    unsigned perm = 0644;
    std::string target;  // links and hard links
};

// A release tree of `version`: the top folder, bin/kestrova, a library, the marker.
std::vector<ArchiveEntry> releaseEntries(const std::string& version, const std::string& platform,
                                         std::size_t programBytes = 64);
// The tar.zst bytes of `entries`, in order.
std::string buildArchive(const std::vector<ArchiveEntry>& entries);

// The offer of `archive` signed by `key` for `version` and `platform`.
AppUpdate signedUpdate(const std::string& archive, const std::string& version, const std::string& platform,
                       const std::string& url, const KeyPair& key = testKey());
// A manifest body offering `update` under `platform`.
std::string manifestFor(const AppUpdate& update, const std::string& platform);

// "<tmp>/it's here/kestrova" with bin/kestrova and the marker of 0.2.0.
std::filesystem::path makeInstallTree(const std::filesystem::path& tmp, const std::string& platform,
                                      const std::string& version = "0.2.0");

// Names, types, modes, link targets and contents of everything below `root`.
std::string treeHash(const std::filesystem::path& root);

std::string readFile(const std::filesystem::path& p);
std::vector<std::string> namesIn(const std::filesystem::path& dir);

}  // namespace kestrova::shell::update::test
