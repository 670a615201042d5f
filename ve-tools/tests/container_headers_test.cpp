// The read-back of finished exports from their container headers: every
// container the exports write is read in the engine to the same length and
// streams ffmpeg reports, the check decides as it did when ffmpeg read the
// file, a file cut anywhere is refused, damaged headers give an error value,
// and only an unknown container still starts ffmpeg.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_tools/export_ops/container_headers.hpp"
#include "ve_tools/export_ops/export_audio_frame.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/export_ops/output_check.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using testing::SequenceBuilder;
using testing::TestContext;

// One row drives three tests: the export in SetUpTestSuite, the comparison with ffprobe, and the
// cut test. A row without a summary must be answered with the error kind Unknown, and the cut test
// passes over it.
struct ExportRow {
    const char* file;
    std::optional<ContainerSummary> summary;  // none: a container the reader does not know
    bool cut_is_seen = true;                  // whether a cut anywhere shows in the headers
};

// The 1.0 serves as a sign that a length is expected. The read test looks at whether it is set and
// then compares the length read with ffprobe's figure. With timed false the duration stays empty,
// which for stills must match ffprobe's "N/A".
ContainerSummary summary_of(std::string format, std::vector<ContainerStream> streams, bool timed = true) {
    ContainerSummary s;
    s.format = std::move(format);
    s.streams = std::move(streams);
    if (timed) s.duration = 1.0;
    return s;
}

// Built once, on the first call, and then shared. The file name is also the key to how a row is
// exported: the prefix "sound." or "frame." picks the tool, and such a name must also stand in the
// codec or format map in SetUpTestSuite, because at() throws for a missing key.
const std::vector<ExportRow>& export_rows() {
    static const std::vector<ExportRow> rows = {
        {"h264.mp4", summary_of("mp4", {{StreamKind::Video, "avc1"}, {StreamKind::Audio, "mp4a"}})},
        {"h265.mp4", summary_of("mp4", {{StreamKind::Video, "hev1"}, {StreamKind::Audio, "mp4a"}})},
        {"prores.mov", summary_of("mp4", {{StreamKind::Video, "apch"}, {StreamKind::Audio, "mp4a"}})},
        {"h264.m4v", summary_of("mp4", {{StreamKind::Video, "avc1"}, {StreamKind::Audio, "mp4a"}})},
        {"h264.mkv", summary_of("matroska", {{StreamKind::Video, "V_MPEG4/ISO/AVC"}, {StreamKind::Audio, "A_AAC"}})},
        {"vp9.webm", summary_of("matroska", {{StreamKind::Video, "V_VP9"}, {StreamKind::Audio, "A_OPUS"}})},
        {"sound.m4a", summary_of("mp4", {{StreamKind::Audio, "mp4a"}})},
        {"sound.wav", summary_of("wav", {{StreamKind::Audio, "pcm"}})},
        // Its frames carry no total size: only a cut inside the headers shows.
        {"sound.flac", summary_of("flac", {{StreamKind::Audio, "flac"}}), false},
        {"sound.mp3", std::nullopt},
        {"sound.opus", std::nullopt},
        {"sound.aac", std::nullopt},
        {"frame.png", summary_of("png", {{StreamKind::Video, "png"}}, false)},
        {"frame.jpg", summary_of("jpeg", {{StreamKind::Video, "jpeg"}}, false)},
        {"frame.webp", summary_of("webp", {{StreamKind::Video, "webp"}}, false)},
        {"frame.tiff", std::nullopt},
    };
    return rows;
}

// Every row's file, exported once through the tool calls from a one-second
// timeline with picture and sound.
class ContainerHeaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps dir_ null, and SetUp turns that into a failure of each test with a
        // hint on what to install.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return;
        dir_ = std::make_unique<ve_test::TempDir>();
        // This one covers the exports made during suite set-up. It ends with this function, so the
        // fixture has its own member for the time a test runs.
        testing::ScopedEnv no_fake("KESTROVA_FFMPEG", std::nullopt);
        const auto source = dir_->path() / "source.mp4";
        // If the source cannot be made, dir_ is already set but results_ stays empty, so SetUp
        // fails on the first row's missing result.
        if (!testing::make_media(source, "testsrc2=s=64x48:r=30", "sine=f=440", 1)) return;
        TestContext t(SequenceBuilder().video("v1", 0, 1, 0, "m").audio("a1", 0, 1, 0, "m").build());
        // The key "m" is the media name given to both clips above, so the clips find this entry.
        // The source carries a sine tone, so one audio stream is listed for it.
        auto& m = t.project.media_pool["m"];
        m.id = "m";
        m.path = source.string();
        m.duration = 1;
        m.audio_streams.push_back({});
        auto& seq = t.project.sequences.front();
        // Same size and rate as the generated test picture.
        seq.resolution = {64, 48};
        seq.frame_rate = 30;

        // Just the names that need another codec than the default. The h264 rows are absent here
        // and keep the codec ExportVideoParams starts with.
        const std::map<std::string, VideoCodec> video_codecs = {{"h265.mp4", VideoCodec::H265},
                                                                {"prores.mov", VideoCodec::ProRes},
                                                                {"vp9.webm", VideoCodec::Vp9}};
        // "sound.m4a" and "sound.aac" ask for the same codec and differ in nothing but the output
        // path, yet the first must read as mp4 and the second as an unknown container.
        const std::map<std::string, AudioCodec> audio_codecs = {{"sound.m4a", AudioCodec::Aac},
                                                                {"sound.wav", AudioCodec::Wav},
                                                                {"sound.flac", AudioCodec::Flac},
                                                                {"sound.mp3", AudioCodec::Mp3},
                                                                {"sound.opus", AudioCodec::Opus},
                                                                {"sound.aac", AudioCodec::Aac}};
        const std::map<std::string, FrameFormat> frame_formats = {{"frame.png", FrameFormat::Png},
                                                                  {"frame.jpg", FrameFormat::Jpeg},
                                                                  {"frame.webp", FrameFormat::Webp},
                                                                  {"frame.tiff", FrameFormat::Tiff}};
        for (const auto& row : export_rows()) {
            const std::string name = row.file;
            const auto path = (dir_->path() / name).string();
            std::string result;
            if (name.starts_with("sound.")) {
                ExportAudioParams p;
                p.output_path = path;
                p.codec = audio_codecs.at(name);
                result = testing::run_tool_json(t, Tool(std::in_place_type<ExportAudioParams>, std::move(p)));
            } else if (name.starts_with("frame.")) {
                ExportFrameParams p;
                p.output_path = path;
                // The middle of the one-second clip, so there is a picture at that time.
                p.time = 0.5;
                p.format = frame_formats.at(name);
                result = testing::run_tool_json(t, Tool(std::in_place_type<ExportFrameParams>, std::move(p)));
            } else {
                ExportVideoParams p;
                p.output_path = path;
                if (video_codecs.contains(name)) p.codec = video_codecs.at(name);
                result = testing::run_tool_json(t, Tool(std::in_place_type<ExportVideoParams>, std::move(p)));
            }
            // A failed export is not reported here. Its result text is kept, and SetUp compares it
            // before each test, so the failure names the row.
            results_[name] = result;
        }
    }
    // The static would otherwise live until the program ends.
    static void TearDownTestSuite() { dir_.reset(); }

    // A fatal failure in SetUp makes GoogleTest skip the test body, so file() and the tests may
    // use dir_ without checking it. Indexing results_ with a name that was never exported inserts
    // an empty string, which fails the comparison instead of throwing.
    void SetUp() override {
        if (!dir_) GTEST_FAIL() << "ffmpeg is missing: run tools/install-deps.sh";
        for (const auto& row : export_rows()) {
            ASSERT_EQ(results_[row.file], R"({"type":"Ok"})") << row.file;
        }
    }

    static fs::path file(const ExportRow& row) { return dir_->path() / row.file; }

    testing::ScopedEnv no_fake_{"KESTROVA_FFMPEG", std::nullopt};

    // Static because GoogleTest builds a new fixture object for each test, while the exports are
    // to be made once and shared.
    static std::unique_ptr<ve_test::TempDir> dir_;
    static std::map<std::string, std::string> results_;
};

std::unique_ptr<ve_test::TempDir> ContainerHeaders::dir_;
std::map<std::string, std::string> ContainerHeaders::results_;

TEST_F(ContainerHeaders, ReadsEveryExportAsFfmpegReportsIt) {
    for (const auto& row : export_rows()) {
        const auto read = read_container_headers(file(row));
        // The kind matters as much as the refusal: Unknown is what sends a file on to ffmpeg, so a
        // Malformed here would reject a good mp3 without asking ffmpeg.
        if (!row.summary) {
            ASSERT_FALSE(read.has_value()) << row.file;
            EXPECT_EQ(read.error().kind, ContainerError::Kind::Unknown) << row.file;
            continue;
        }
        // The text after << is evaluated only if the assertion fails, so error() is not touched on
        // a successful read.
        ASSERT_TRUE(read.has_value()) << row.file << ": " << read.error().detail;
        EXPECT_EQ(read->format, row.summary->format) << row.file;
        EXPECT_EQ(read->streams, row.summary->streams) << row.file;
        const auto reported = testing::probe(file(row), "", "duration");
        if (!row.summary->duration) {
            EXPECT_FALSE(read->duration.has_value()) << row.file;
            EXPECT_EQ(reported, "N/A") << row.file;
            continue;
        }
        ASSERT_TRUE(read->duration.has_value()) << row.file;
        // ffprobe prints microseconds.
        EXPECT_NEAR(*read->duration, std::stod(reported), 2e-6) << row.file;
        // A second bound, against the timeline and not ffprobe, so that an export of the wrong
        // length fails even when both readers agree on it. The 0.05 leaves room for sound stored
        // in whole codec frames: 1024 samples at 48000 Hz last about 21 ms.
        EXPECT_NEAR(*read->duration, 1.0, 0.05) << row.file;
    }
}

// The same outputs are judged usable or unusable, for the same reason, as
// when ffmpeg read every file through.
TEST_F(ContainerHeaders, ChecksDecideAsWhenFfmpegReadTheFile) {
    for (const auto& row : export_rows()) {
        const std::string name = row.file;
        const bool picture = !name.starts_with("sound.");
        const bool sound = !name.starts_with("frame.");
        const bool timed = sound;
        // One question put to both checkers. The label goes into the failure message, since four
        // questions are asked of each file.
        struct Ask {
            const char* what;
            OutputExpectation expected;
        };
        std::vector<Ask> asks;
        OutputExpectation as_made;
        as_made.video = picture;
        as_made.audio = sound;
        // For a still the length is left out here, but the two variants below do set one. Both
        // checkers then have to agree on how a length asked of a still is judged.
        if (timed) as_made.duration = 1.0;
        asks.push_back({"as made", as_made});
        auto longer = as_made;
        longer.duration = 2.0;
        asks.push_back({"a second longer", longer});
        auto shorter = as_made;
        // The file is longer than asked by a tenth of a second. No fixed verdict is demanded for
        // this case, just the same one from both checkers.
        shorter.duration = 0.9;
        asks.push_back({"a tenth shorter", shorter});
        auto both = as_made;
        // For a sound file or a still this asks for a stream that is not there. For a video it
        // equals the first question.
        both.video = both.audio = true;
        asks.push_back({"picture and sound", both});
        for (const auto& ask : asks) {
            const auto engine = check_export_output(file(row), ask.expected);
            const auto program = check_export_output_with_ffmpeg(file(row), ask.expected);
            // Fatal on purpose: past this line both results are in the same state, so after the
            // continue below error() may be read on both.
            ASSERT_EQ(engine.has_value(), program.has_value()) << name << ", " << ask.what;
            if (engine.has_value()) continue;
            // The lengths' last digit may differ: ffmpeg's report cuts to 10 ms.
            const auto reason = [](const std::string& text) { return text.substr(0, text.find(" lasts ")); };
            EXPECT_EQ(reason(engine.error().text), reason(program.error().text)) << name << ", " << ask.what;
        }
        // Agreement alone would also hold if both checkers accepted or refused everything, so the
        // timed files get fixed verdicts too: one second passes, two seconds do not.
        if (timed) {
            EXPECT_TRUE(check_export_output(file(row), as_made).has_value()) << name;
            EXPECT_FALSE(check_export_output(file(row), longer).has_value()) << name;
        }
    }
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    const auto text = testing::read_file(path);
    return {text.begin(), text.end()};
}

// A file cut short anywhere (an interrupted run, a full disk) never reads as
// a finished one.
TEST_F(ContainerHeaders, EveryCutOfAnExportIsRefused) {
    for (const auto& row : export_rows()) {
        if (!row.summary) continue;
        const auto bytes = bytes_of(file(row));
        // Keeps the arithmetic below valid: headers - 1 cannot wrap below zero, and the 42 bytes
        // used for FLAC lie inside the file.
        ASSERT_GT(bytes.size(), 64u) << row.file;
        // The 42 bytes are 4 for the marker, 4 for the block header and 34 for the stream
        // information. A FLAC file cut after them still has whole headers, so no refusal is asked
        // for there.
        const std::size_t headers = row.cut_is_seen ? bytes.size() : 42;  // FLAC: marker and stream information
        std::vector<std::size_t> cuts;
        // Bounds the number of cuts for big files. A file of 300000 bytes is cut at each 100th
        // byte, giving 3000 cuts, while 42 header bytes are cut at each one. Below 3000 the
        // division gives 0, and without the max() the loop would never advance.
        for (std::size_t n = 0; n < headers; n += std::max<std::size_t>(1, headers / 3000)) cuts.push_back(n);
        // The step may jump over the cut that lacks just the last byte, the hardest one to notice,
        // so it is added by hand. With a step of 1 it is tried twice, which does no harm.
        cuts.push_back(headers - 1);
        for (const auto n : cuts) {
            // The span shortens the view and not the data, so thousands of cuts need no copy of
            // the file here.
            const auto read = read_container_headers(MemorySource(std::span(bytes.data(), n)));
            ASSERT_FALSE(read.has_value()) << row.file << " cut to " << n << " bytes";
            // Too few bytes to know the container by: the caller asks ffmpeg.
            const auto kind = n < 12 ? ContainerError::Kind::Unknown : ContainerError::Kind::Malformed;
            ASSERT_EQ(read.error().kind, kind) << row.file << " cut to " << n << " bytes";
        }
        // The counter-check: the uncut bytes must be read, which shows that the refusals above
        // came from the cutting.
        const auto whole = read_container_headers(MemorySource(bytes));
        ASSERT_TRUE(whole.has_value()) << row.file;
        EXPECT_EQ(whole->streams, row.summary->streams) << row.file;
    }
}

// Known containers are judged in the engine: a stand-in ffmpeg that fails
// every run is never started for them, and is for an unknown container.
TEST_F(ContainerHeaders, OnlyAnUnknownContainerStartsFfmpeg) {
    // The exports were made during suite set-up, so this failing program affects just the checks
    // below.
    testing::RecordingFfmpeg failing("echo 'cannot read' >&2; exit 1");
    OutputExpectation expected;
    expected.video = true;
    expected.audio = true;
    expected.duration = 1.0;
    EXPECT_TRUE(check_export_output(dir_->path() / "h264.mp4", expected).has_value());
    EXPECT_TRUE(check_export_output(dir_->path() / "vp9.webm", expected).has_value());
    EXPECT_TRUE(failing.calls().empty());

    // The mp3 holds no picture, so asking for one would give a second reason to refuse it. With
    // sound alone, the refusal can be put down to the failing program.
    expected.video = false;
    const auto mp3 = check_export_output(dir_->path() / "sound.mp3", expected);
    ASSERT_FALSE(mp3.has_value());
    // What the program wrote to its error output must reach the caller inside the error text.
    EXPECT_EQ(mp3.error().text, "FFmpeg produced no usable output: cannot read");
    // The recorder has been running since before the mp4 and webm checks, so one call in total
    // means one start for the mp3 and no second try.
    EXPECT_EQ(failing.calls().size(), 1u);
}

// ---- Fixed vectors: small files written by hand ----

using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value and extended, so a chain of + builds the file in reading
// order, from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Just the characters of the view, with no terminating zero.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
// Highest byte first, as in boxes, Matroska elements, PNG and JPEG: be(512, 4) gives 00 00 02 00.
// Bits above n bytes are dropped without notice, and n may be at most 8.
Bytes be(std::uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}
// Lowest byte first, as RIFF wants it: le(1000, 4) gives E8 03 00 00.
Bytes le(std::uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// The size counts the 8 bytes of the box's own header: four bytes of payload give a size of 12.
// The type must have four characters, which is not checked here.
Bytes box(std::string_view type, const Bytes& payload) { return be(8 + payload.size(), 4) + text(type) + payload; }
// A size field of 1 says that the true size follows the type as 8 bytes. The header is then 16
// bytes long, so four bytes of payload give 20.
Bytes wide_box(std::string_view type, const Bytes& payload) {
    return be(1, 4) + text(type) + be(16 + payload.size(), 8) + payload;
}
// A movie or media header, version 0 or 1, as far as the reader looks.
Bytes time_header(std::string_view type, int version, std::uint32_t scale, std::uint64_t duration) {
    // Version 1 stores its two dates in 8 bytes each, which moves the scale to byte 20 of the
    // payload and makes the duration 8 bytes wide.
    if (version == 1) return box(type, be(0x01000000, 4) + zeros(16) + be(scale, 4) + be(duration, 8) + zeros(80));
    // In version 0 the dates take 4 bytes each, so the scale is at byte 12. The duration keeps its
    // low 32 bits, so 0xFFFFFFFF is the largest it can hold. It counts in units of the scale: 2500
    // at a scale of 1000 is 2.5 seconds.
    return box(type, zeros(4) + zeros(8) + be(scale, 4) + be(duration, 4) + zeros(80));
}
// The handler tells picture from sound and the codec names the single sample entry. They sit at
// different depths, so a reader has to go down to stsd for the codec. The scale and duration
// belong to this track and need not match the movie header's.
Bytes track(std::string_view handler, std::string_view codec, std::uint32_t scale, std::uint64_t duration) {
    const auto stsd = box("stsd", zeros(4) + be(1, 4) + box(codec, zeros(28)));
    return box("trak", box("tkhd", zeros(84)) +
                           box("mdia", time_header("mdhd", 0, scale, duration) +
                                           box("hdlr", zeros(8) + text(handler) + zeros(13)) +
                                           box("minf", box("stbl", stsd))));
}
Bytes ftyp() { return box("ftyp", text("isom") + be(512, 4) + text("isomiso2")); }

// The size covers the form name and the chunks but not the 8 bytes before it, hence the 4 that is
// added.
Bytes riff(std::string_view form, const Bytes& chunks) { return text("RIFF") + le(4 + chunks.size(), 4) + text(form) + chunks; }
Bytes chunk(std::string_view id, const Bytes& body) {
    auto c = text(id) + le(body.size(), 4) + body;
    // Chunks start at even offsets. The padding byte is not counted in the size: the body "odd" is
    // written with size 3 but takes 4 bytes. Without it the next chunk would begin one byte early.
    if (body.size() % 2 == 1) c.push_back(0);
    return c;
}
// One channel of 16-bit samples at 8000 Hz, for which the true rate is 16000 bytes a second. The
// rate is a parameter because the expected length is the sound's size divided by it: 32000 / 16000
// is 2 seconds, and a rate of 0 must be refused.
Bytes wave_format(std::uint32_t byte_rate) {
    return chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(byte_rate, 4) + le(2, 2) + le(16, 2));
}

Bytes element(std::uint32_t id, const Bytes& payload) {
    // An id carries its own length in its leading bits, so it is written in as few bytes as hold
    // it: 0xAE takes one, 0x4286 two, 0x2AD7B1 three and 0x1A45DFA3 four.
    const int id_length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    // The size is written in 8 bytes whatever its value: a leading 01 marks that width, and the
    // seven bytes after it hold the number.
    return be(id, id_length) + be(0x0100000000000000ull | payload.size(), 8) + payload;
}
Bytes ebml_header(std::string_view doc_type) { return element(0x1A45DFA3, element(0x4286, be(1, 1)) + element(0x4282, text(doc_type))); }
// Gives the segment's content without its own id and size, so that a caller can wrap it with a
// known or an unknown size. The duration comes as raw bytes so that malformed widths can be passed
// in. At a scale of 1'000'000 nanoseconds it counts milliseconds: 1500 is 1.5 seconds.
Bytes matroska_segment(const Bytes& duration) {
    return element(0x1549A966, element(0x2AD7B1, be(1'000'000, 3)) + element(0x4489, duration)) +
           element(0x1654AE6B, element(0xAE, element(0xD7, be(1, 1)) + element(0x83, be(1, 1)) +
                                                 element(0x86, text("V_VP9"))) +
                                   element(0xAE, element(0x83, be(2, 1)) + element(0x86, text("A_OPUS")))) +
           element(0x1F43B675, element(0xE7, be(0, 1)));
}
Bytes float32(float f) { return be(std::bit_cast<std::uint32_t>(f), 4); }
Bytes float64(double d) { return be(std::bit_cast<std::uint64_t>(d), 8); }

Bytes png(std::uint32_t width, bool ended) {
    // The header's 13 bytes are width, height and five single bytes. The checksums after IHDR and
    // IDAT are zero, so the row that must be read passes only if the reader does not verify them.
    auto b = Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} + be(13, 4) + text("IHDR") + be(width, 4) + be(8, 4) +
             Bytes{8, 2, 0, 0, 0} + zeros(4) + be(2, 4) + text("IDAT") + Bytes{1, 2} + zeros(4);
    if (ended) b = b + zeros(4) + text("IEND") + Bytes{0xAE, 0x42, 0x60, 0x82};
    return b;
}
Bytes jpeg(bool frame, bool ended) {
    // Each segment length counts its own two bytes: 16 is 2 + 4 for "JFIF" + 10 zeros.
    auto b = Bytes{0xFF, 0xD8} + Bytes{0xFF, 0xE0} + be(16, 2) + text("JFIF") + zeros(10);
    if (frame) b = b + Bytes{0xFF, 0xC0} + be(11, 2) + Bytes{8} + be(16, 2) + be(16, 2) + Bytes{1, 1, 0x11, 0};
    // In the picture data, FF 00 stands for a plain FF byte and is no marker. The reader has to
    // pass over it and find the real end marker behind it.
    b = b + Bytes{0xFF, 0xDA} + be(8, 2) + Bytes{1, 1, 0, 0, 63, 0} + Bytes{0x12, 0x34, 0xFF, 0x00, 0x56};
    if (ended) b = b + Bytes{0xFF, 0xD9};
    return b;
}

// A row expects either a summary or an error. If error is set, duration and streams are not looked
// at; if not, an empty duration means that none may be reported.
struct VectorRow {
    const char* name;
    Bytes bytes;
    std::optional<double> duration;  // when read
    std::vector<ContainerStream> streams;
    std::optional<ContainerError> error;  // when refused
};

ContainerError malformed(std::string detail) { return {ContainerError::Kind::Malformed, std::move(detail)}; }

TEST(ContainerHeaderVectors, GiveTheirSummaryOrTheirError) {
    const auto mdat = box("mdat", text("data"));
    // 96000 / 48000 is 2 seconds, shorter than the picture track on purpose.
    const auto sound_track = track("soun", "mp4a", 48000, 96000);
    // 38400 / 15360 is 2.5 seconds, the answer when the movie header's length is unknown.
    // Otherwise the movie header wins: the wide-box row expects 1200 / 600 = 2 seconds although
    // this track is longer.
    const auto picture_track = track("vide", "avc1", 15360, 38400);
    // Streams are expected in the order of the tracks in the file, so picture comes first.
    const std::vector<ContainerStream> av = {{StreamKind::Video, "avc1"}, {StreamKind::Audio, "mp4a"}};
    const std::vector<ContainerStream> webm = {{StreamKind::Video, "V_VP9"}, {StreamKind::Audio, "A_OPUS"}};
    const std::vector<ContainerStream> pcm = {{StreamKind::Audio, "pcm"}};
    // Shared by the containers: a box, chunk, element or picture that runs past the available
    // bytes, or past its parent, must give this same text.
    const auto cut = malformed("it is cut short");
    // Also expected for families the reader does know but does not judge: a movie with fragments,
    // a RIFF file of another form, an EBML file of another document type.
    const ContainerError unknown{ContainerError::Kind::Unknown, ""};
    // Errors are compared with their text, so rewording a message in the reader breaks rows here.
    // A box size of 0 means up to the end of the file, and an element size of all one bits means
    // unknown. The literal "\x01""bc\x7f" is split because b and c would otherwise be taken as
    // more hex digits; its two unprintable bytes must come back as question marks.
    const std::vector<VectorRow> rows = {
        {"movie", ftyp() + mdat + box("moov", time_header("mvhd", 0, 1000, 2500) + picture_track + sound_track), 2.5,
         av, {}},
        {"wide boxes and headers", ftyp() + wide_box("mdat", text("data")) +
                                       wide_box("moov", time_header("mvhd", 1, 600, 1200) + picture_track),
         2.0, {{StreamKind::Video, "avc1"}}, {}},
        {"movie length unknown: the longest track's",
         ftyp() + box("moov", time_header("mvhd", 0, 1000, 0xFFFFFFFF) + picture_track + sound_track) + mdat, 2.5, av,
         {}},
        {"last box to the end of the file", ftyp() + box("moov", time_header("mvhd", 0, 1000, 2500) + sound_track) +
                                                be(0, 4) + text("mdat") + text("data"),
         2.5, {{StreamKind::Audio, "mp4a"}}, {}},
        {"tag bytes that are not text", ftyp() + box("moov", time_header("mvhd", 0, 1, 1) + track("vide", "\x01""bc\x7f", 1, 1)),
         1.0, {{StreamKind::Video, "?bc?"}}, {}},
        {"other handler", ftyp() + box("moov", time_header("mvhd", 0, 1, 1) + track("text", "tx3g", 1, 1)), 1.0,
         {{StreamKind::Other, "tx3g"}}, {}},
        {"no movie", ftyp() + mdat, {}, {}, malformed("its movie header is missing")},
        {"two movies", ftyp() + box("moov", time_header("mvhd", 0, 1, 1)) + box("moov", time_header("mvhd", 0, 1, 1)),
         {}, {}, malformed("it has two movie headers")},
        {"no time scale", ftyp() + box("moov", time_header("mvhd", 0, 0, 1)), {}, {},
         malformed("a time header has no time scale")},
        {"short movie header", ftyp() + box("moov", box("mvhd", zeros(12))), {}, {}, malformed("a time header is short")},
        {"box past the end", ftyp() + be(1u << 30, 4) + text("mdat") + text("data"), {}, {}, cut},
        {"box smaller than its header", ftyp() + be(4, 4) + text("mdat"), {}, {}, malformed("a box has an impossible size")},
        {"wide box smaller than its header", ftyp() + be(1, 4) + text("mdat") + be(12, 8), {}, {},
         malformed("a box has an impossible size")},
        {"child past its parent", ftyp() + box("moov", be(500, 4) + text("mvhd") + zeros(20)), {}, {}, cut},
        {"track without media", ftyp() + box("moov", time_header("mvhd", 0, 1, 1) + box("trak", box("tkhd", zeros(84)))),
         {}, {}, malformed("a track has no media")},
        {"fragments", ftyp() + box("moov", time_header("mvhd", 0, 1, 1) + box("mvex", zeros(8))), {}, {}, unknown},

        {"wave", riff("WAVE", wave_format(16000) + chunk("LIST", text("odd")) + chunk("data", zeros(32000))), 2.0, pcm,
         {}},
        {"wave without rate", riff("WAVE", wave_format(0) + chunk("data", zeros(8))), {}, {},
         malformed("its sound format has no rate")},
        {"wave without format", riff("WAVE", chunk("data", zeros(8))), {}, {}, malformed("its sound format is missing")},
        {"wave without sound", riff("WAVE", wave_format(16000)), {}, {}, malformed("its sound is missing")},
        {"wave longer than its file", text("RIFF") + le(1000, 4) + text("WAVE") + wave_format(16000), {}, {}, cut},
        {"sound past the wave's end", riff("WAVE", wave_format(16000) + text("data") + le(1000, 4) + zeros(8)), {}, {},
         cut},
        {"other form", riff("AVI ", chunk("hdrl", zeros(8))), {}, {}, unknown},

        {"webm", ebml_header("webm") + element(0x18538067, matroska_segment(float32(1500))), 1.5, webm, {}},
        {"matroska, wide length", ebml_header("matroska") + element(0x18538067, matroska_segment(float64(250))), 0.25,
         webm, {}},
        {"segment of unknown size", ebml_header("webm") + be(0x18538067, 4) + be(0x01FFFFFFFFFFFFFFull, 8) +
                                        matroska_segment(float32(1500)),
         1.5, webm, {}},
        {"no length", ebml_header("webm") + element(0x18538067, element(0x1654AE6B, element(0xAE, element(0x83, be(2, 1))))),
         {}, {{StreamKind::Audio, ""}}, {}},
        {"length not a number", ebml_header("webm") + element(0x18538067, matroska_segment(float64(std::nan("")))), {},
         {}, malformed("its length is malformed")},
        {"length of five bytes", ebml_header("webm") + element(0x18538067, matroska_segment(zeros(5))), {}, {},
         malformed("its length is malformed")},
        {"segment past the end", ebml_header("webm") + be(0x18538067, 4) + be(0x0100000000001000ull, 8) + zeros(16), {},
         {}, cut},
        {"size of nine bytes", ebml_header("webm") + be(0x18538067, 4) + Bytes{0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {},
         malformed("an element has an impossible size")},
        {"other document", ebml_header("other") + element(0x18538067, zeros(4)), {}, {}, unknown},

        {"picture", png(16, true), {}, {{StreamKind::Video, "png"}}, {}},
        {"picture without end", png(16, false), {}, {}, cut},
        {"picture without width", png(0, true), {}, {}, malformed("its picture has no size")},
        {"jpeg", jpeg(true, true), {}, {{StreamKind::Video, "jpeg"}}, {}},
        {"jpeg without frame", jpeg(false, true), {}, {}, malformed("its picture header is missing")},
        {"jpeg without end", jpeg(true, false), {}, {}, cut},
        {"webp", riff("WEBP", chunk("VP8L", zeros(10))), {}, {{StreamKind::Video, "webp"}}, {}},
        {"webp without picture", riff("WEBP", chunk("EXIF", zeros(10))), {}, {}, malformed("its picture is missing")},

        {"too small to know", text("ftyp"), {}, {}, unknown},
        {"text", text("just some words in a file"), {}, {}, unknown},
    };
    for (const auto& row : rows) {
        const auto read = read_container_headers(MemorySource(row.bytes));
        if (row.error) {
            ASSERT_FALSE(read.has_value()) << row.name;
            EXPECT_EQ(read.error(), *row.error) << row.name;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << row.name << ": " << read.error().detail;
        EXPECT_EQ(read->streams, row.streams) << row.name;
        // Fatal, so that the value is not read below when the two sides disagree on whether there
        // is one.
        ASSERT_EQ(read->duration.has_value(), row.duration.has_value()) << row.name;
        if (row.duration) {
            EXPECT_DOUBLE_EQ(*read->duration, *row.duration) << row.name;
        }
    }
}

// Read from a file the same as from memory; a file that cannot be opened is
// an error value, not a fall-back.
TEST(ContainerHeaderVectors, FileAndMemoryReadAlike) {
    ve_test::TempDir dir;
    const auto bytes = riff("WAVE", wave_format(16000) + chunk("data", zeros(16000)));
    // Built from a pair of iterators because the sound is full of zero bytes, at which a C string
    // would end.
    const auto path = dir.write("sound.wav", std::string(bytes.begin(), bytes.end()));
    const auto from_file = read_container_headers(path);
    ASSERT_TRUE(from_file.has_value());
    EXPECT_DOUBLE_EQ(*from_file->duration, 1.0);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(from_file->streams, (std::vector<ContainerStream>{{StreamKind::Audio, "pcm"}}));
    const auto missing = read_container_headers(dir.path() / "gone.wav");
    ASSERT_FALSE(missing.has_value());
    // A kind of its own, apart from Unknown, which is the kind that leads to an ffmpeg run.
    EXPECT_EQ(missing.error().kind, ContainerError::Kind::Unreadable);
    // The wording is left open, but some reason must be given.
    EXPECT_FALSE(missing.error().detail.empty());
}

}  // namespace
}  // namespace ve_tools::export_ops
