/*
 * Turns a set of export choices into display text and into a rough file size. allCases hands out
 * each enum's choices in a fixed order, rawValue gives one choice its text, and label builds on
 * that text. The size path runs from estBytes, which picks or works out a video bit rate and adds
 * sound, to estSizeText, which rounds the bytes for reading. No function here keeps state, so they
 * can be called in any order.
 */
#include "render/export/export_options.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kestrova::render {
namespace {

// The order in these arrays is the order in which allCases lists the choices. An enumerator
// missing here is missing from that list too, even if rawValue knows it.
constexpr std::array resCases{ExpRes::source, ExpRes::uhd, ExpRes::p1080, ExpRes::p720, ExpRes::p480};
constexpr std::array fpsCases{ExpFps::source, ExpFps::f24, ExpFps::f30, ExpFps::f60};
constexpr std::array codecCases{ExpCodec::h264, ExpCodec::hevc, ExpCodec::prores, ExpCodec::prores4444};
constexpr std::array qualityCases{ExpQuality::high, ExpQuality::medium, ExpQuality::low};
constexpr std::array bitrateCases{ExpBitrate::automatic, ExpBitrate::m5, ExpBitrate::m10, ExpBitrate::m20,
                                  ExpBitrate::m50};
constexpr std::array formatCases{ExpFormat::mp4, ExpFormat::mov};

constexpr double audioBitsPerSecond = 192'000;

// Megabits per second at automatic bit rate, before the codec, frame rate and quality factors. The
// function sees only the enum and not the project's size, so source shares the 12 of 1080p.
double resolutionBaseMbps(ExpRes r) {
    switch (r) {
    case ExpRes::uhd: return 45;
    case ExpRes::p720: return 7;
    case ExpRes::p480: return 4;
    case ExpRes::source:
    case ExpRes::p1080: break;
    }
    return 12;
}

double qualityFactor(ExpQuality q) {
    switch (q) {
    case ExpQuality::medium: return 0.6;
    case ExpQuality::low: return 0.35;
    case ExpQuality::high: break;
    }
    return 1.0;
}

}  // namespace

// The spans point at constant arrays that live as long as the program, so a caller may keep one.
template <>
std::span<const ExpRes> allCases<ExpRes>() { return resCases; }
template <>
std::span<const ExpFps> allCases<ExpFps>() { return fpsCases; }
template <>
std::span<const ExpCodec> allCases<ExpCodec>() { return codecCases; }
template <>
std::span<const ExpQuality> allCases<ExpQuality>() { return qualityCases; }
template <>
std::span<const ExpBitrate> allCases<ExpBitrate>() { return bitrateCases; }
template <>
std::span<const ExpFormat> allCases<ExpFormat>() { return formatCases; }

std::string_view rawValue(ExpRes v) {
    switch (v) {
    case ExpRes::source: return "Project";
    case ExpRes::uhd: return "4K";
    case ExpRes::p1080: return "1080p";
    case ExpRes::p720: return "720p";
    case ExpRes::p480: return "480p";
    }
    return "Project";
}

std::string_view rawValue(ExpFps v) {
    switch (v) {
    case ExpFps::source: return "Project";
    case ExpFps::f24: return "24";
    case ExpFps::f30: return "30";
    case ExpFps::f60: return "60";
    }
    return "Project";
}

std::string_view rawValue(ExpCodec v) {
    switch (v) {
    case ExpCodec::h264: return "H.264";
    case ExpCodec::hevc: return "HEVC";
    case ExpCodec::prores: return "ProRes 422";
    case ExpCodec::prores4444: return "ProRes 4444";
    }
    return "H.264";
}

std::string_view rawValue(ExpQuality v) {
    switch (v) {
    case ExpQuality::high: return "High";
    case ExpQuality::medium: return "Medium";
    case ExpQuality::low: return "Low";
    }
    return "High";
}

std::string_view rawValue(ExpBitrate v) {
    switch (v) {
    case ExpBitrate::automatic: return "Auto";
    case ExpBitrate::m5: return "5 Mbps";
    case ExpBitrate::m10: return "10 Mbps";
    case ExpBitrate::m20: return "20 Mbps";
    case ExpBitrate::m50: return "50 Mbps";
    }
    return "Auto";
}

std::string_view rawValue(ExpFormat v) { return v == ExpFormat::mov ? "MOV" : "MP4"; }

std::string label(ExpRes v) { return std::string(rawValue(v)); }
// Only a numeric rate gets the unit: f24 reads "24 fps", while source stays "Project".
std::string label(ExpFps v) {
    return v == ExpFps::source ? std::string(rawValue(v)) : std::string(rawValue(v)) + " fps";
}
std::string label(ExpCodec v) { return std::string(rawValue(v)); }
std::string label(ExpQuality v) { return std::string(rawValue(v)); }
std::string label(ExpBitrate v) { return std::string(rawValue(v)); }
std::string label(ExpFormat v) { return std::string(rawValue(v)); }

bool isProRes(ExpCodec codec) { return codec == ExpCodec::prores || codec == ExpCodec::prores4444; }

double estBytes(const ExportOptions& options, double durationSeconds) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) return 0;
    double mbps = 0;
    switch (options.bitrate) {
    case ExpBitrate::m5: mbps = 5; break;
    case ExpBitrate::m10: mbps = 10; break;
    case ExpBitrate::m20: mbps = 20; break;
    case ExpBitrate::m50: mbps = 50; break;
    // Only the automatic case uses the factors. 4K HEVC at 60 fps and medium quality gives 45 x
    // 0.6 x 1.4 x 0.6 = 22.68 Mbps.
    case ExpBitrate::automatic:
        mbps = resolutionBaseMbps(options.res);
        if (options.codec == ExpCodec::hevc) mbps *= 0.6;
        if (options.fps == ExpFps::f60) mbps *= 1.4;
        mbps *= qualityFactor(options.quality);
        break;
    }
    const double bitsPerSecond = mbps * 1'000'000 + audioBitsPerSecond;
    // The 0.125 turns bits into bytes. Ten seconds at 12 Mbps of video are 12,192,000 bits per
    // second with the sound, so 15,240,000 bytes.
    return durationSeconds * bitsPerSecond * 0.125;
}

// The negated test sends NaN to the dash along with zero, which is what estBytes returns for an
// unusable length. Units are decimal: 15,240,000 bytes read "~15 MB", and exactly 1,000,000,000
// still reads "~1000 MB" because GB starts above it.
std::string estSizeText(double bytes) {
    if (!(bytes > 0)) return "\u2014";
    if (bytes > 1'000'000'000) return fmt::format("~{:.1f} GB", bytes / 1'000'000'000);
    return fmt::format("~{:.0f} MB", bytes / 1'000'000);
}

std::string estSizeText(const ExportOptions& options, double durationSeconds) {
    return estSizeText(estBytes(options, durationSeconds));
}

}  // namespace kestrova::render
