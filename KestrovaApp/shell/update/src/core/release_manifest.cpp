/*
 * Turns the text of an update manifest into an AppUpdate in two stages. readManifest deals with
 * the JSON alone: it reads the top-level fields, of which all but the version may be absent, and
 * takes the entry stored under the platform's key. offeredUpdate then checks the values and
 * decodes the hexadecimal digest and signature into raw bytes. Both report failure as a
 * ManifestProblem whose flag tells the caller whether a warning is due.
 */
#include "shell/update/release_manifest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shell/update/release_signature.hpp"
#include "ve_core/http/address_policy.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/record.hpp"

namespace kestrova::shell::update {
namespace json = ve_core::json;
namespace k = ve_core::json::kind;

namespace {

// One description serves reading, writing and the type name in errors, so the three cannot drift
// apart. It is static, so the returned reference stays valid after the call.
const json::RecordDescription<ReleaseEntry>& entryRecord() {
    using E = ReleaseEntry;
    static constexpr json::Field<E> fields[] = {
        json::field<E, &E::url, k::String>("url"),
        json::field<E, &E::size, k::U64>("size"),
        json::field<E, &E::sha256, k::String>("sha256"),
        json::field<E, &E::signature, k::String>("signature"),
    };
    static constexpr json::RecordDescription<E> record{"ReleaseEntry", fields};
    return record;
}

// The entry is an object; the framework's array form is not part of the format.
struct EntryKind {
    static json::Result<void> read(json::Source& s, ReleaseEntry& out) {
        if (s.peek() != '{') return ve_core::unexpected(s.invalid_type(entryRecord().type_text()));
        return json::read_record(s, out, entryRecord());
    }
    static void write(json::Writer& w, const ReleaseEntry& v) { json::write_record(w, v, entryRecord()); }
    static bool is_empty(const ReleaseEntry&) { return false; }
};

// Bytes are compared as unsigned. With a signed char the UTF-8 byte 0xC3 would be -61, fall below
// 0x20 and be taken for a control character.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

std::string_view platformKey() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

ve_core::expected<ReleaseManifest, ManifestProblem> readManifest(std::string_view body, std::string_view platform) {
    using M = ReleaseManifest;
    // Built per call: the platform key is a parameter so tests can read other keys.
    const std::array<json::Field<M>, 5> fields = {
        json::field<M, &M::version, k::String>("version"),
        json::field<M, &M::notes, k::Optional<k::String>>("notes", json::Presence::OptionalDefaulted),
        json::field<M, &M::mandatory, k::Optional<k::Bool>>("mandatory", json::Presence::OptionalDefaulted),
        json::field<M, &M::mac, k::Optional<k::String>>("mac", json::Presence::OptionalDefaulted),
        json::field<M, &M::entry, k::Optional<EntryKind>>(platform, json::Presence::OptionalDefaulted),
    };
    const json::RecordDescription<M> record{"Manifest", fields};
    json::Reader reader(body);
    if (reader.peek() != '{') return ve_core::unexpected(ManifestProblem{"the manifest is not a JSON object", false});
    ReleaseManifest out;
    auto read = json::read_record(reader, out, record);
    // A good read is not enough: finish can still fail, and its error then replaces the result and
    // is reported like any other read error.
    if (read) read = reader.finish();
    if (!read) return ve_core::unexpected(ManifestProblem{"unreadable manifest: " + read.error().text(), false});
    return out;
}

// The first failed check decides the message. Having no entry for this platform is an ordinary
// case and carries false; an entry with bad values carries true, so the caller logs it as a
// warning.
ve_core::expected<AppUpdate, ManifestProblem> offeredUpdate(const ReleaseManifest& m) {
    if (!m.entry) return ve_core::unexpected(ManifestProblem{"no release for this platform", false});
    auto problem = [&](std::string_view why) {
        return ve_core::unexpected(ManifestProblem{fmt::format("update manifest: {}", why), true});
    };
    const ReleaseEntry& e = *m.entry;
    if (hasControl(m.version)) return problem("the version holds a control character");
    if (!ve_core::http::check_address(e.url)) return problem("the archive address is not allowed");
    // The upper bound is inclusive: an archive of exactly maxArchiveSize bytes is accepted.
    if (e.size == 0 || e.size > maxArchiveSize) return problem("the archive size is out of range");
    // decodeHex returns exactly 32 bytes or nothing, so the copy into archive.sha256 below needs
    // no length check of its own. The 64-byte signature works the same way.
    auto digest = decodeHex(e.sha256, 32);
    if (!digest) return problem("the archive digest is not 64 hexadecimal digits");
    auto signature = decodeHex(e.signature, 64);
    if (!signature) return problem("the signature is not 128 hexadecimal digits");
    AppUpdate u;
    u.version = m.version;
    u.url = e.url;
    u.notes = m.notes.value_or("");
    u.mandatory = m.mandatory.value_or(false);
    u.archive.size = e.size;
    std::copy(digest->begin(), digest->end(), u.archive.sha256.begin());
    std::copy(signature->begin(), signature->end(), u.archive.signature.begin());
    return u;
}

}  // namespace kestrova::shell::update
