#pragma once
// The six choices of the export sheet, each a closed list whose raw value is also its
// label, and the size estimate the sheet shows.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::render {

enum class ExpRes { source, uhd, p1080, p720, p480 };
enum class ExpFps { source, f24, f30, f60 };
enum class ExpCodec { h264, hevc, prores, prores4444 };
enum class ExpQuality { high, medium, low };
enum class ExpBitrate { automatic, m5, m10, m20, m50 };
enum class ExpFormat { mp4, mov };

std::string_view rawValue(ExpRes v);
std::string_view rawValue(ExpFps v);
std::string_view rawValue(ExpCodec v);
std::string_view rawValue(ExpQuality v);
std::string_view rawValue(ExpBitrate v);
std::string_view rawValue(ExpFormat v);

// What a picker shows: the raw value, except the numbered frame rates ("24 fps").
std::string label(ExpRes v);
std::string label(ExpFps v);
std::string label(ExpCodec v);
std::string label(ExpQuality v);
std::string label(ExpBitrate v);
std::string label(ExpFormat v);

bool isProRes(ExpCodec codec);

// Every case in picker order.
template <class E>
std::span<const E> allCases();
template <> std::span<const ExpRes> allCases<ExpRes>();
template <> std::span<const ExpFps> allCases<ExpFps>();
template <> std::span<const ExpCodec> allCases<ExpCodec>();
template <> std::span<const ExpQuality> allCases<ExpQuality>();
template <> std::span<const ExpBitrate> allCases<ExpBitrate>();
template <> std::span<const ExpFormat> allCases<ExpFormat>();

// The case whose raw value is exactly `raw`; none for anything else.
template <class E>
std::optional<E> fromRawValue(std::string_view raw) {
    for (E e : allCases<E>()) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

// One editor's choices, at the values every new editor starts with.
struct ExportOptions {
    ExpRes res = ExpRes::p1080;
    ExpFps fps = ExpFps::source;
    ExpCodec codec = ExpCodec::h264;
    ExpQuality quality = ExpQuality::high;
    ExpBitrate bitrate = ExpBitrate::automatic;
    ExpFormat format = ExpFormat::mp4;
    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// Bytes the exported file of `durationSeconds` is expected to take; 0 when the
// duration is not a positive number.
double estBytes(const ExportOptions& options, double durationSeconds);
// The estimate for the sheet: "—" when none, else "~N MB", or "~N.N GB" above 1e9 bytes.
std::string estSizeText(const ExportOptions& options, double durationSeconds);
std::string estSizeText(double bytes);

}  // namespace kestrova::render
