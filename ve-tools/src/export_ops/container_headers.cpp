/*
 * Recognises a media file by its leading bytes and reads just enough of its structure to report
 * the format, the streams and, where it is known, the duration. The entry point picks one reader
 * per format, and each reader walks sizes and headers through a ByteSource, which may be memory or
 * a file, without decoding any sound or picture. Sizes found in the data are checked against the
 * enclosing range before they are followed, so a file that ends early is reported as malformed.
 * Data of an unsupported kind gives the Unknown error instead, and a file that cannot be opened
 * gives Unreadable.
 */
#include "ve_tools/export_ops/container_headers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace ve_tools::export_ops {
namespace {

using Result = ve_core::expected<ContainerSummary, ContainerError>;

constexpr std::string_view cut_short = "it is cut short";

ve_core::unexpected<ContainerError> malformed(std::string detail) {
    return ve_core::unexpected(ContainerError{ContainerError::Kind::Malformed, std::move(detail)});
}
ve_core::unexpected<ContainerError> unknown() {
    return ve_core::unexpected(ContainerError{ContainerError::Kind::Unknown, {}});
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before shifting, because a byte of 0x80 or more shifted by 24
// as a plain int would not fit.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Packs the characters in the order be32 reads them, so a tag from the file compares as one
// integer. The array type of five accepts exactly four characters and the terminator.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// A tag as text; bytes that are not printable become '?', so a hostile tag
// never reaches a log or message as control characters.
std::string tag_text(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] < 0x7f) ? char(p[i]) : '?';
    return s;
}

// Reads exactly `out.size()` bytes at `offset` when they lie inside `limit`.
bool read_within(const ByteSource& s, std::uint64_t offset, std::uint64_t limit, std::span<std::uint8_t> out) {
    // Compares by subtraction, since offset plus size could wrap for huge offsets. With offset 90,
    // limit 100 and 16 bytes wanted, only 10 remain and the read is refused.
    if (offset > limit || limit - offset < out.size()) return false;
    return s.read_at(offset, out);
}

// ---- MP4 / MOV (ISO base media boxes) ----

struct Box {
    std::uint32_t type = 0;
    std::uint64_t begin = 0;  // first byte of the payload
    std::uint64_t end = 0;    // one past the box
};

// The box starting at `at` inside a parent ending at `limit`.
ve_core::expected<Box, ContainerError> read_box(const ByteSource& s, std::uint64_t at, std::uint64_t limit) {
    // A header is 8 bytes, size then type, and the size counts the header itself. Size 1 means
    // that a 64-bit size follows, which makes the header 16 bytes.
    std::array<std::uint8_t, 16> h{};
    if (!read_within(s, at, limit, std::span(h).first(8))) return malformed(std::string(cut_short));
    const std::uint64_t size32 = be32(h.data());
    Box box{be32(h.data() + 4), at + 8, 0};
    std::uint64_t size = size32;
    if (size32 == 1) {
        if (!read_within(s, at + 8, limit, std::span(h).subspan(8, 8))) return malformed(std::string(cut_short));
        size = be64(h.data() + 8);
        box.begin = at + 16;
    } else if (size32 == 0) {
        size = limit - at;  // to the end of its parent
    }
    // The size must at least cover its own header. This also keeps each_box moving forward, since
    // a size of 0 read from the 64-bit field would otherwise visit the same box for ever.
    if (size < box.begin - at) return malformed("a box has an impossible size");
    // Checked before the end is computed, so the addition below cannot wrap and a box cannot reach
    // past its parent.
    if (size > limit - at) return malformed(std::string(cut_short));
    box.end = at + size;
    return box;
}

// Calls `visit(box)` for every child box in [begin, end); `visit` returns an
// error to stop. Bytes too few for a box header at the end of a parent are
// padding some writers leave; at the top level they are a cut-short file.
template <class Visit>
ve_core::expected<void, ContainerError> each_box(const ByteSource& s, std::uint64_t begin, std::uint64_t end,
                                                 bool top_level, Visit&& visit) {
    for (std::uint64_t at = begin; at < end;) {
        if (!top_level && end - at < 8) break;
        auto box = read_box(s, at, end);
        if (!box) return ve_core::unexpected(box.error());
        if (auto ok = visit(*box); !ok) return ok;
        at = box->end;
    }
    return {};
}

// Looks at direct children only and returns the first of the type, or an empty optional when there
// is none. An error means that the parent's own structure is broken.
ve_core::expected<std::optional<Box>, ContainerError> find_box(const ByteSource& s, const Box& parent,
                                                               std::uint32_t type) {
    std::optional<Box> found;
    auto walked = each_box(s, parent.begin, parent.end, false,
                           [&](const Box& b) -> ve_core::expected<void, ContainerError> {
                               // The walk goes on after a match, so a broken box later in the same
                               // parent is still reported.
                               if (b.type == type && !found) found = b;
                               return {};
                           });
    if (!walked) return ve_core::unexpected(walked.error());
    return found;
}

struct TimeHeader {
    std::uint32_t timescale = 0;
    std::optional<std::uint64_t> duration;  // none when all ones (unknown)
};

// The common start of the movie and media headers.
ve_core::expected<TimeHeader, ContainerError> read_time_header(const ByteSource& s, const Box& box) {
    std::array<std::uint8_t, 32> p{};
    if (!read_within(s, box.begin, box.end, std::span(p).first(1))) return malformed("a time header is empty");
    // Version 1 stores the two dates and the duration in 64 bits, which moves the later fields:
    // the time scale sits at 20 instead of 12 and the duration at 24 instead of 16.
    const bool wide = p[0] == 1;
    const std::size_t need = wide ? 32 : 20;
    if (!read_within(s, box.begin, box.end, std::span(p).first(need))) return malformed("a time header is short");
    TimeHeader t;
    if (wide) {
        t.timescale = be32(p.data() + 20);
        const auto d = be64(p.data() + 24);
        if (d != ~std::uint64_t{0}) t.duration = d;
    } else {
        t.timescale = be32(p.data() + 12);
        const auto d = be32(p.data() + 16);
        if (d != ~std::uint32_t{0}) t.duration = d;
    }
    // Callers divide by the time scale, so zero is refused here once for all of them.
    if (t.timescale == 0) return malformed("a time header has no time scale");
    return t;
}

struct Track {
    ContainerStream stream;
    std::optional<double> duration;
};

// Goes down from the track box to its media box and collects the handler, the length and the
// codec. Media and handler are required. The boxes on the way to the codec may be absent, which
// leaves the codec empty but keeps the track.
ve_core::expected<Track, ContainerError> read_track(const ByteSource& s, const Box& trak) {
    auto mdia = find_box(s, trak, fourcc("mdia"));
    if (!mdia) return ve_core::unexpected(mdia.error());
    if (!*mdia) return malformed("a track has no media");
    auto hdlr = find_box(s, **mdia, fourcc("hdlr"));
    if (!hdlr) return ve_core::unexpected(hdlr.error());
    if (!*hdlr) return malformed("a track has no handler");
    std::array<std::uint8_t, 16> p{};
    if (!read_within(s, (*hdlr)->begin, (*hdlr)->end, std::span(p).first(12))) return malformed("a handler is short");
    Track track;
    // The handler type follows 4 bytes of version and flags and 4 more bytes, hence offset 8.
    const auto handler = be32(p.data() + 8);
    track.stream.kind = handler == fourcc("vide")   ? StreamKind::Video
                        : handler == fourcc("soun") ? StreamKind::Audio
                                                    : StreamKind::Other;
    auto mdhd = find_box(s, **mdia, fourcc("mdhd"));
    if (!mdhd) return ve_core::unexpected(mdhd.error());
    if (*mdhd) {
        auto time = read_time_header(s, **mdhd);
        if (!time) return ve_core::unexpected(time.error());
        // Durations are in time scale units: 450000 at a scale of 90000 is 5 s.
        if (time->duration) track.duration = double(*time->duration) / time->timescale;
    }
    // The codec: the first sample description's format, in minf/stbl/stsd.
    auto minf = find_box(s, **mdia, fourcc("minf"));
    if (!minf) return ve_core::unexpected(minf.error());
    if (!*minf) return track;
    auto stbl = find_box(s, **minf, fourcc("stbl"));
    if (!stbl) return ve_core::unexpected(stbl.error());
    if (!*stbl) return track;
    auto stsd = find_box(s, **stbl, fourcc("stsd"));
    if (!stsd) return ve_core::unexpected(stsd.error());
    if (!*stsd) return track;
    if (!read_within(s, (*stsd)->begin, (*stsd)->end, std::span(p).first(8))) return malformed("a sample table is short");
    // The entry count comes after the version and flags. With no entries there is no format to
    // read, and that is not treated as an error.
    if (be32(p.data() + 4) == 0) return track;
    if (!read_within(s, (*stsd)->begin, (*stsd)->end, std::span(p).first(16))) {
        return malformed("a sample description is short");
    }
    // The first entry starts at 8 with its own size, so its four-character format is at 12.
    track.stream.codec = tag_text(p.data() + 12, 4);
    return track;
}

// Works in two passes: the first walks the top-level boxes to find the one movie box, the second
// reads that box's children. The movie box may come before or after the media data, as boxes are
// skipped by their size.
Result read_iso_media(const ByteSource& s) {
    std::optional<Box> moov;
    bool two_movies = false;
    // Walking every top-level box also shows whether the media data is complete, since a box that
    // claims more bytes than the file has stops the walk with an error.
    auto walked = each_box(s, 0, s.size(), true, [&](const Box& b) -> ve_core::expected<void, ContainerError> {
        if (b.type == fourcc("moov")) {
            two_movies = two_movies || moov.has_value();
            moov = b;
        }
        return {};
    });
    if (!walked) return ve_core::unexpected(walked.error());
    if (two_movies) return malformed("it has two movie headers");
    if (!moov) return malformed("its movie header is missing");

    ContainerSummary summary;
    summary.format = "mp4";
    std::optional<TimeHeader> movie;
    bool fragmented = false;
    std::optional<double> longest_track;
    auto read = each_box(s, moov->begin, moov->end, false, [&](const Box& b) -> ve_core::expected<void, ContainerError> {
        // Only the first movie header counts. The children may come in any order, so the duration
        // is settled after the walk.
        if (b.type == fourcc("mvhd") && !movie) {
            auto t = read_time_header(s, b);
            if (!t) return ve_core::unexpected(t.error());
            movie = *t;
        } else if (b.type == fourcc("mvex")) {
            fragmented = true;
        } else if (b.type == fourcc("trak")) {
            auto track = read_track(s, b);
            if (!track) return ve_core::unexpected(track.error());
            summary.streams.push_back(std::move(track->stream));
            // Tracks of unknown length are passed over. If no track has a length, the optional
            // stays empty, and so can the summary's duration.
            if (track->duration) longest_track = std::max(longest_track.value_or(0.0), *track->duration);
        }
        return {};
    });
    if (!read) return ve_core::unexpected(read.error());
    // Fragments carry their own lengths, which this reader does not add up;
    // the exports never write them.
    if (fragmented) return unknown();
    if (!movie) return malformed("its movie header is missing");
    // The movie's length already counts every track's edits; a writer that
    // left it unknown or zero still has its tracks' lengths.
    if (movie->duration && *movie->duration > 0) {
        // For example, 90000 units at a time scale of 1000 give 90 s.
        summary.duration = double(*movie->duration) / movie->timescale;
    } else {
        summary.duration = longest_track;
    }
    return summary;
}

// ---- RIFF: WAV and WebP ----

Result read_riff(const ByteSource& s) {
    // Both formats share a 12-byte start: "RIFF", a little-endian size and the form type. WebP
    // needs only its first chunk checked, while WAV chunks are walked for the format and the data.
    std::array<std::uint8_t, 16> h{};
    if (!read_within(s, 0, s.size(), std::span(h).first(12))) return malformed(std::string(cut_short));
    const bool wave = std::memcmp(h.data() + 8, "WAVE", 4) == 0;
    const bool webp = std::memcmp(h.data() + 8, "WEBP", 4) == 0;
    if (!wave && !webp) return unknown();
    // Past 4 GiB the 32-bit sizes no longer tell where the file ends.
    if (s.size() > 8 + std::uint64_t{0xFFFFFFFF}) return unknown();
    // The stored size leaves out the first 8 bytes. Bytes after this end are ignored; an end past
    // the file means that data is missing.
    const std::uint64_t end = 8 + std::uint64_t{le32(h.data() + 4)};
    if (end > s.size()) return malformed(std::string(cut_short));

    ContainerSummary summary;
    if (webp) {
        summary.format = "webp";
        if (!read_within(s, 12, end, std::span(h).first(8))) return malformed("its picture is missing");
        const auto chunk = tag_text(h.data(), 4);
        if (chunk != "VP8 " && chunk != "VP8L" && chunk != "VP8X") return malformed("its picture is missing");
        // The chunk header was read from 12 to 20 within the end, so the subtraction cannot go
        // below zero.
        if (le32(h.data() + 4) > end - 20) return malformed(std::string(cut_short));
        summary.streams.push_back({StreamKind::Video, "webp"});
        return summary;
    }

    summary.format = "wav";
    std::optional<std::uint32_t> byte_rate;
    std::uint16_t format_tag = 0;
    std::optional<std::uint64_t> data_size;
    // Stops when fewer than 8 bytes are left, too few for a chunk header. An odd last chunk can
    // put the position one past the end, which the first test catches before the subtraction.
    for (std::uint64_t at = 12; at < end && end - at >= 8;) {
        if (!s.read_at(at, std::span(h).first(8))) return malformed(std::string(cut_short));
        const std::uint64_t size = le32(h.data() + 4);
        const std::uint64_t body = at + 8;
        if (size > end - body) return malformed(std::string(cut_short));
        // The first format chunk and the first data chunk are the ones used; later ones are
        // skipped by their size.
        if (std::memcmp(h.data(), "fmt ", 4) == 0 && !byte_rate) {
            if (size < 16 || !s.read_at(body, std::span(h).first(16))) return malformed("its sound format is short");
            format_tag = le16(h.data());
            // The average bytes per second are stored at offset 8, after the format tag, the
            // channel count and the sample rate.
            byte_rate = le32(h.data() + 8);
        } else if (std::memcmp(h.data(), "data", 4) == 0 && !data_size) {
            data_size = size;
        }
        // Chunks start at even offsets, so an odd size is followed by one padding byte: a body at
        // 20 with 5 bytes puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    if (!byte_rate) return malformed("its sound format is missing");
    if (*byte_rate == 0) return malformed("its sound format has no rate");
    if (!data_size) return malformed("its sound is missing");
    // For example, 960000 bytes at 192000 bytes per second, which is 48 kHz 16-bit stereo, last 5
    // s.
    summary.duration = double(*data_size) / *byte_rate;
    // Format tags without a name here are reported as hexadecimal, so 0x0055 gives "0x0055".
    const std::string codec = format_tag == 1        ? std::string("pcm")
                              : format_tag == 3      ? std::string("pcm_float")
                              : format_tag == 0xFFFE ? std::string("extensible")
                                                     : fmt::format("0x{:04x}", format_tag);
    summary.streams.push_back({StreamKind::Audio, codec});
    return summary;
}

// ---- FLAC ----

Result read_flac(const ByteSource& s) {
    // Metadata blocks follow the four-byte signature. Each has a 4-byte header: a top bit that
    // marks the last block, a 7-bit type and a 24-bit length that leaves out the header.
    ContainerSummary summary;
    summary.format = "flac";
    std::array<std::uint8_t, 34> info{};
    std::array<std::uint8_t, 4> h{};
    bool first = true;
    std::uint64_t at = 4;
    for (bool last = false; !last;) {
        if (!read_within(s, at, s.size(), h)) return malformed(std::string(cut_short));
        last = (h[0] & 0x80) != 0;
        const int type = h[0] & 0x7f;
        const std::uint64_t length = std::uint64_t{h[1]} << 16 | std::uint64_t{h[2]} << 8 | h[3];
        if (first) {
            // The stream information must be the first block and hold at least 34 bytes, as the
            // rate and sample count below are read from it.
            if (type != 0 || length < info.size()) return malformed("its stream information is missing");
            if (!read_within(s, at + 4, s.size(), info)) return malformed(std::string(cut_short));
            first = false;
        }
        // The header was read within the file, so at least 4 bytes follow the position and the
        // subtraction cannot wrap.
        if (length > s.size() - at - 4) return malformed(std::string(cut_short));
        at += 4 + length;
    }
    // The rate is 20 bits spread over three bytes. For 44100, or 0xAC44, the bytes are 0x0A, 0xC4
    // and one whose high half is 4.
    const std::uint32_t rate = std::uint32_t{info[10]} << 12 | std::uint32_t{info[11]} << 4 | info[12] >> 4;
    // The count has 36 bits: the low half of byte 13 on top of the four bytes after it.
    const std::uint64_t samples = std::uint64_t{info[13] & 0x0Fu} << 32 | be32(info.data() + 14);
    if (rate == 0) return malformed("its stream information has no rate");
    // A count of zero means the length is unknown, so the duration stays empty. With a known
    // count, something must follow the metadata.
    if (samples > 0) {
        if (at >= s.size()) return malformed("its sound is missing");
        summary.duration = double(samples) / rate;
    }
    summary.streams.push_back({StreamKind::Audio, "flac"});
    return summary;
}

// ---- Still pictures ----

Result read_png(const ByteSource& s) {
    static constexpr std::array<std::uint8_t, 12> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::array<std::uint8_t, 24> h{};
    if (!read_within(s, 0, s.size(), h)) return malformed(std::string(cut_short));
    // The header chunk must come straight after the 8-byte signature, with its length at 8, its
    // name at 12, the width at 16 and the height at 20.
    if (be32(h.data() + 8) != 13 || std::memcmp(h.data() + 12, "IHDR", 4) != 0) {
        return malformed("its picture header is missing");
    }
    if (be32(h.data() + 16) == 0 || be32(h.data() + 20) == 0) return malformed("its picture has no size");
    std::array<std::uint8_t, 12> tail{};
    // The smallest size is the signature of 8, the header chunk of 25 and the closing chunk of 12,
    // 45 in all, so the tail cannot overlap the header. The file must end with exactly these
    // bytes; anything after them is refused too.
    if (s.size() < 8 + 25 + tail.size() || !s.read_at(s.size() - tail.size(), tail) || tail != iend) {
        return malformed(std::string(cut_short));
    }
    ContainerSummary summary;
    summary.format = "png";
    summary.streams.push_back({StreamKind::Video, "png"});
    return summary;
}

// Checks the end marker first, then walks the segments after the start marker until the picture's
// data begins. A frame header with a nonzero size must turn up before that point.
Result read_jpeg(const ByteSource& s) {
    std::array<std::uint8_t, 9> h{};
    // The file must end with the end-of-image marker, so a picture whose tail is missing, or that
    // has bytes after it, is reported as cut short.
    if (s.size() < 4 || !s.read_at(s.size() - 2, std::span(h).first(2)) || h[0] != 0xFF || h[1] != 0xD9) {
        return malformed(std::string(cut_short));
    }
    bool frame = false;
    for (std::uint64_t at = 2;;) {
        if (!read_within(s, at, s.size(), std::span(h).first(2)) || h[0] != 0xFF) {
            return malformed("its picture header is malformed");
        }
        // Kept in its own variable because the same buffer is reused for the length and the frame
        // header.
        const std::uint8_t marker = h[1];
        if (marker == 0xFF) {  // fill byte before a marker
            at += 1;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00) return malformed("its picture header is malformed");
        if (!read_within(s, at + 2, s.size(), std::span(h).first(2))) return malformed(std::string(cut_short));
        const std::uint64_t length = be16(h.data());
        // The length counts its own two bytes but not the marker, so values below 2 are
        // impossible. Both bytes were read within the file, which keeps the subtraction from
        // wrapping.
        if (length < 2 || length > s.size() - at - 2) return malformed(std::string(cut_short));
        // The range 0xC0 to 0xCF holds the frame headers, except for three values in it that are
        // used for other segments.
        const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            // After the length come one byte of precision, then height and width of two bytes
            // each. That makes 5 bytes, or 7 with the length.
            if (length < 7 || !s.read_at(at + 4, std::span(h).first(5))) return malformed("its picture header is short");
            if (be16(h.data() + 1) == 0 || be16(h.data() + 3) == 0) return malformed("its picture has no size");
            frame = true;
        }
        if (marker == 0xDA) break;  // the picture's data follows
        at += 2 + length;
    }
    if (!frame) return malformed("its picture header is missing");
    ContainerSummary summary;
    summary.format = "jpeg";
    summary.streams.push_back({StreamKind::Video, "jpeg"});
    return summary;
}

// ---- Matroska / WebM (EBML) ----

struct Element {
    std::uint32_t id = 0;
    std::uint64_t begin = 0;  // first byte of the data
    // Visitors called by each_element can read this without a test, as the walk stops at a child
    // that has none.
    std::optional<std::uint64_t> size;  // none: unknown (written live)
};

// Reads an element's name and size, both of variable length: the count of leading zero bits in the
// first byte, plus one, is the number of bytes. A first byte of 0x1A has three leading zeros, so
// that name has four bytes.
ve_core::expected<Element, ContainerError> read_element(const ByteSource& s, std::uint64_t at, std::uint64_t limit) {
    std::array<std::uint8_t, 8> b{};
    if (!read_within(s, at, limit, std::span(b).first(1))) return malformed(std::string(cut_short));
    const int id_length = std::countl_zero(b[0]) + 1;
    if (id_length > 4) return malformed("an element has an impossible name");
    if (!read_within(s, at, limit, std::span(b).first(id_length))) return malformed(std::string(cut_short));
    Element e;
    // The name keeps its length bits, so the bytes 0x42 0x82 become 0x4282, the form used in the
    // comparisons below.
    for (int i = 0; i < id_length; ++i) e.id = e.id << 8 | b[i];
    at += id_length;
    if (!read_within(s, at, limit, std::span(b).first(1))) return malformed(std::string(cut_short));
    if (b[0] == 0) return malformed("an element has an impossible size");
    const int size_length = std::countl_zero(b[0]) + 1;
    if (!read_within(s, at, limit, std::span(b).first(size_length))) return malformed(std::string(cut_short));
    // The size drops its length bits: 0x81 is the size 1, and 0x40 0x02 is the size 2.
    std::uint64_t size = b[0] & (0xFFu >> size_length);
    // A size with all its value bits set means unknown, so the single byte 0xFF is unknown rather
    // than 127. For an 8-byte size the first byte holds no value bits, and the bytes after it
    // decide.
    bool all_ones = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; ++i) {
        size = size << 8 | b[i];
        all_ones = all_ones && b[i] == 0xFF;
    }
    e.begin = at + size_length;
    if (!all_ones) {
        // A known size must fit in the parent, so the end that each_element computes cannot pass
        // the limit.
        if (size > limit - e.begin) return malformed(std::string(cut_short));
        e.size = size;
    }
    return e;
}

// Calls `visit(element, end)` for every child in [begin, end); a child of
// unknown size ends the walk, since nothing after it can be found.
template <class Visit>
ve_core::expected<void, ContainerError> each_element(const ByteSource& s, std::uint64_t begin, std::uint64_t end,
                                                     Visit&& visit) {
    for (std::uint64_t at = begin; at < end;) {
        auto e = read_element(s, at, end);
        if (!e) return ve_core::unexpected(e.error());
        if (!e->size) break;
        if (auto ok = visit(*e, e->begin + *e->size); !ok) return ok;
        at = e->begin + *e->size;
    }
    return {};
}

// Reads a big-endian number of up to 8 bytes; an element without data gives 0. The element's size
// must be known.
ve_core::expected<std::uint64_t, ContainerError> read_unsigned(const ByteSource& s, const Element& e) {
    std::array<std::uint8_t, 8> b{};
    if (*e.size > b.size()) return malformed("a number is too long");
    if (!s.read_at(e.begin, std::span(b).first(*e.size))) return malformed(std::string(cut_short));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < *e.size; ++i) v = v << 8 | b[i];
    return v;
}

// Text elements longer than this are cut: only short tags are read.
constexpr std::size_t longest_text = 64;

ve_core::expected<std::string, ContainerError> read_text(const ByteSource& s, const Element& e) {
    std::array<std::uint8_t, longest_text> b{};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*e.size, b.size()));
    if (!s.read_at(e.begin, std::span(b).first(n))) return malformed(std::string(cut_short));
    // Text may be padded with zero bytes, so it ends at the first one.
    std::size_t length = 0;
    while (length < n && b[length] != 0) ++length;
    return tag_text(b.data(), length);
}

// Reads the header for the document type, then finds the segment and collects its length and
// tracks. A segment with a known size is handled by an ordinary walk, and one of unknown size by a
// second attempt further down.
Result read_matroska(const ByteSource& s) {
    const std::uint64_t end = s.size();
    auto header = read_element(s, 0, end);
    if (!header) return ve_core::unexpected(header.error());
    if (!header->size) return malformed("its header has no size");
    std::string doc_type = "matroska";  // the default when none is written
    auto read_header = each_element(s, header->begin, header->begin + *header->size,
                                    [&](const Element& e, std::uint64_t) -> ve_core::expected<void, ContainerError> {
                                        if (e.id != 0x4282) return {};
                                        auto t = read_text(s, e);
                                        if (!t) return ve_core::unexpected(t.error());
                                        doc_type = *t;
                                        return {};
                                    });
    if (!read_header) return ve_core::unexpected(read_header.error());
    if (doc_type != "matroska" && doc_type != "webm") return unknown();

    ContainerSummary summary;
    summary.format = "matroska";
    std::uint64_t timecode_scale = 1'000'000;  // nanoseconds per tick, when none is written
    std::optional<double> ticks;
    bool segment = false;
    // Shared by both ways of reaching the segment. It fills the summary, the scale and the ticks,
    // and returns at once for children that are neither Info nor Tracks.
    auto segment_children = [&](const Element& e, std::uint64_t child_end) -> ve_core::expected<void, ContainerError> {
        if (e.id == 0x1549A966) {  // Info
            return each_element(s, e.begin, child_end,
                                [&](const Element& f, std::uint64_t) -> ve_core::expected<void, ContainerError> {
                                    if (f.id == 0x2AD7B1) {
                                        auto v = read_unsigned(s, f);
                                        if (!v) return ve_core::unexpected(v.error());
                                        // The scale and the length may come in either order, so
                                        // they are only multiplied together after the walk.
                                        timecode_scale = *v;
                                    } else if (f.id == 0x4489) {
                                        std::array<std::uint8_t, 8> b{};
                                        // The length is a floating-point number of 4 or 8 bytes;
                                        // other sizes cannot be converted below.
                                        if (*f.size != 4 && *f.size != 8) return malformed("its length is malformed");
                                        if (!s.read_at(f.begin, std::span(b).first(*f.size))) {
                                            return malformed(std::string(cut_short));
                                        }
                                        ticks = *f.size == 4 ? double(std::bit_cast<float>(be32(b.data())))
                                                             : std::bit_cast<double>(be64(b.data()));
                                    }
                                    return {};
                                });
        }
        if (e.id == 0x1654AE6B) {  // Tracks
            return each_element(
                s, e.begin, child_end, [&](const Element& t, std::uint64_t t_end) -> ve_core::expected<void, ContainerError> {
                    if (t.id != 0xAE) return {};  // TrackEntry
                    ContainerStream stream;
                    auto read = each_element(
                        s, t.begin, t_end, [&](const Element& f, std::uint64_t) -> ve_core::expected<void, ContainerError> {
                            if (f.id == 0x83) {
                                auto v = read_unsigned(s, f);
                                if (!v) return ve_core::unexpected(v.error());
                                stream.kind = *v == 1 ? StreamKind::Video : *v == 2 ? StreamKind::Audio : StreamKind::Other;
                            } else if (f.id == 0x86) {
                                auto c = read_text(s, f);
                                if (!c) return ve_core::unexpected(c.error());
                                stream.codec = std::move(*c);
                            }
                            return {};
                        });
                    if (!read) return read;
                    // Added once the whole entry has been read, because the kind and the codec may
                    // come in any order within it.
                    summary.streams.push_back(std::move(stream));
                    return {};
                });
        }
        return {};
    };
    auto top = each_element(s, header->begin + *header->size, end,
                            [&](const Element& e, std::uint64_t e_end) -> ve_core::expected<void, ContainerError> {
                                // Only the first segment is read; later ones and other top-level
                                // elements are skipped.
                                if (e.id != 0x18538067 || segment) return {};
                                segment = true;
                                return each_element(s, e.begin, e_end, segment_children);
                            });
    if (!top) return ve_core::unexpected(top.error());
    if (!segment) {
        // A segment still being written has no size: read it to the end.
        auto e = read_element(s, header->begin + *header->size, end);
        if (!e || e->id != 0x18538067) return malformed("its segment is missing");
        // The file's end stands in for the missing size. The walk ends at the first child that
        // also has no size, keeping whatever was read before it.
        auto read = each_element(s, e->begin, end, segment_children);
        if (!read) return ve_core::unexpected(read.error());
    }
    if (ticks) {
        // With the default scale of 1000000, 5000 ticks give 5 s. The check below also refuses NaN
        // and infinity, which a stored float can hold.
        const double seconds = *ticks * double(timecode_scale) / 1e9;
        if (!std::isfinite(seconds) || seconds < 0) return malformed("its length is malformed");
        summary.duration = seconds;
    }
    return summary;
}

}  // namespace

bool MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // The same subtraction form as in read_within, so a huge offset cannot wrap past the check.
    if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// Opens the file read-only and takes its size once; later reads are bounded by that size. On
// success the descriptor belongs to the returned object, which closes it.
ve_core::expected<FileSource, std::string> FileSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ve_core::unexpected(std::system_category().message(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(fd);
        return ve_core::unexpected(e != 0 ? std::system_category().message(e) : std::string("not a regular file"));
    }
    return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

// The moved-from object is left with -1, so its destructor does not close the descriptor that the
// new object now owns.
FileSource::FileSource(FileSource&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// Fills the whole span or returns false; on failure part of the span may already be overwritten.
bool FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > size_ || size_ - offset < out.size()) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads can come
        // in any order. It may return fewer bytes than asked for, hence the loop.
        const auto n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file came before the recorded size, as when the file shrank
        // after it was opened. Without this test the loop would not end.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ContainerSummary::has(StreamKind kind) const {
    return std::any_of(streams.begin(), streams.end(), [&](const ContainerStream& s) { return s.kind == kind; });
}

// Chooses the reader by signature. In the ISO format the tag "ftyp" is at offset 4, after the box
// size; the other signatures start at 0.
ve_core::expected<ContainerSummary, ContainerError> read_container_headers(const ByteSource& source) {
    std::array<std::uint8_t, 12> h{};
    // Sources under 12 bytes are reported as unknown rather than cut short, since there is too
    // little to recognise a format by.
    if (source.size() < h.size() || !source.read_at(0, h)) return unknown();
    if (std::memcmp(h.data() + 4, "ftyp", 4) == 0) return read_iso_media(source);
    if (std::memcmp(h.data(), "RIFF", 4) == 0) return read_riff(source);
    if (std::memcmp(h.data(), "fLaC", 4) == 0) return read_flac(source);
    if (std::memcmp(h.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return read_png(source);
    if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return read_jpeg(source);
    if (be32(h.data()) == 0x1A45DFA3) return read_matroska(source);
    return unknown();
}

// Opens the file for the length of the call and passes it to the overload above. The summary holds
// copies, so it stays valid after the file is closed.
ve_core::expected<ContainerSummary, ContainerError> read_container_headers(const std::filesystem::path& file) {
    auto source = FileSource::open(file);
    if (!source) return ve_core::unexpected(ContainerError{ContainerError::Kind::Unreadable, source.error()});
    return read_container_headers(*source);
}

}  // namespace ve_tools::export_ops
