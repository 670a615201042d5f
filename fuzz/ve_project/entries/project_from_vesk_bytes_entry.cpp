#include <span>
#include <stdexcept>
#include <vector>

#include "entries/project_entries.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"
#include "vesk/history/encoding/export_header.hpp"

namespace ve_project::fuzz {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::logic_error(what);
}

// Half the inputs (by a hash of their bytes) get their header checksum recomputed, as
// anyone handing us a file can: the checksum is no seal, and the reader must see
// mutated bodies too, not only the engine's refusal of a bad checksum.
bool reseal_wanted(std::span<const std::uint8_t> input) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : input) h = (h ^ b) * 16777619u;
    return (h & 1u) != 0;
}

}  // namespace

void project_from_vesk_bytes_entry(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    std::vector<std::uint8_t> resealed;
    if (size >= vesk::kExportHeaderLen && reseal_wanted(input)) {
        resealed.assign(data, data + size);
        vesk::seal_header(resealed);
        input = resealed;
    }
    auto project = project_from_vesk_bytes(input);
    if (!project.has_value()) {
        check(!project.error().message.empty(), "a refusal without a text");
        return;
    }
    // Whatever the reader accepts, the writer stores (or refuses with a text), and the
    // stored document reads again.
    auto doc = vesk_codec::new_project_document(*project);
    if (!doc.has_value()) {
        check(!doc.error().message.empty(), "a refused write without a text");
        return;
    }
    auto again = vesk_codec::read_project(*doc);
    check(again.has_value(), "a written project does not read back");
}

}  // namespace ve_project::fuzz
