/*
 * Builds two large JSON texts in memory by driving a Writer directly. Each function keeps its text
 * in a local static, so the first call pays for the whole build and later calls return a reference
 * to the same string. Within a build one seeded generator feeds the varying values, so a draw
 * added, removed or moved shifts the values after it. Both builds append whole array elements
 * until the text reaches its limit, then close the open containers and take the string.
 */
#pragma once
// The two whole documents the JSON benchmarks read and write, built with a
// fixed seed: one shaped like a project (tracks of clips with effects,
// keyframes and markers; ids, paths, escaped and non-ASCII names) and one
// made mostly of numbers (sampled curves and peaks), each 30 MiB (31.5 MB).
// Keep them byte for byte as they are: figures of this benchmark are compared
// with those of earlier binaries.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "ve_core/json/writer.hpp"

namespace json_documents {

using namespace ve_core::json;

// A threshold, not an exact length: 30 << 20 is 31,457,280 bytes, and the loop stops after the
// first track that reaches it, so the finished text is somewhat longer.
constexpr std::size_t kProjectBytes = 30u << 20;
constexpr std::size_t kNumberBytes = 30u << 20;

inline const std::string& project_document() {
    static const std::string text = [] {
        std::mt19937_64 rng(11);
        // The third name is split into two literals because a hex escape takes in every hex digit
        // after it: unsplit, the "be" of "bergang" would become part of \x9C. Quotes, newline and
        // tab are here to need escaping in JSON.
        const char* names[] = {"Opening shot", "Interview \"take\" 2", "\xC3\x9C" "bergang \xE2\x98\x83 fondu",
                               "B-roll", "Drone over the harbour at dusk, second pass", "\xE5\xA3\xB0\xE3\x81\xAE\xE8\xA1\x8C",
                               "Line 1\nLine 2\tend"};
        const char* effects[] = {"brightness", "contrast", "blur", "color_balance", "crop", "fade"};
        const char* easings[] = {"linear", "ease_in", "ease_out", "ease_in_out", "hold"};
        auto id = [&](const char* prefix) {
            // The longest prefix, "track", gives 5 + 1 + 8 + 1 + 4 + 1 + 12 = 32 characters, which
            // fits with its terminator. The masks hold each number to its padded width, so ids of
            // one prefix have equal length.
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s-%08llx-%04llx-%012llx", prefix,
                          static_cast<unsigned long long>(rng() & 0xFFFFFFFF), static_cast<unsigned long long>(rng() & 0xFFFF),
                          static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFF));
            return std::string(buf);
        };
        Writer w;
        w.reserve(kProjectBytes + (1u << 20));
        w.begin_object();
        w.key("name");
        w.string("Harbour film \xE2\x80\x94 final cut");
        w.key("version");
        w.u64(7);
        w.key("tracks");
        w.begin_array();
        std::size_t track = 0;
        while (w.text().size() < kProjectBytes) {
            w.begin_object();
            w.key("id");
            w.string(id("track"));
            w.key("kind");
            w.string(track % 3 == 2 ? "audio" : "video");
            w.key("muted");
            w.boolean(track % 5 == 0);
            w.key("clips");
            w.begin_array();
            for (int c = 0; c < 200; ++c) {
                w.begin_object();
                w.key("id");
                w.string(id("clip"));
                w.key("name");
                w.string(names[rng() % std::size(names)]);
                w.key("source");
                w.string("/home/editor/Videos/Kestrova/Harbour/media/A" + std::to_string(rng() % 900) + "_C0" +
                         std::to_string(rng() % 90) + ".mov");
                w.key("start");
                // Whole frames at 24 per second, from 0 to 99,999 / 24 = 4166.625. Many quotients
                // have no short decimal form (1 / 24 does not, 3 / 24 = 0.125 does), so the text
                // mixes long and short numbers.
                w.f64(static_cast<double>(rng() % 100'000) / 24.0);
                w.key("duration");
                // The + 1 keeps the duration above zero: one frame at least, 10,000 at most.
                w.f64(static_cast<double>(rng() % 10'000 + 1) / 24.0);
                w.key("speed");
                w.f64(c % 11 == 0 ? -1.0 : 1.0);
                w.key("volume");
                w.f64(static_cast<double>(rng() % 101) / 100.0);
                w.key("effects");
                w.begin_array();
                // The count is drawn once, in the loop's initialiser, and gives 0 to 3 effects; at
                // 0 the array is still written, empty. Keyframes below work alike, with 0 to 5.
                for (std::size_t e = 0, n = rng() % 4; e < n; ++e) {
                    w.begin_object();
                    w.key("id");
                    w.string(id("fx"));
                    w.key("type");
                    w.string(effects[rng() % std::size(effects)]);
                    w.key("enabled");
                    w.boolean(rng() % 4 != 0);
                    w.key("params");
                    w.begin_object();
                    w.key("amount");
                    w.f64(static_cast<double>(rng() % 1000) / 1000.0);
                    w.key("mode");
                    w.string("normal");
                    w.end_object();
                    w.key("keyframes");
                    w.begin_array();
                    for (std::size_t k = 0, m = rng() % 6; k < m; ++k) {
                        w.begin_object();
                        w.key("time");
                        w.f64(static_cast<double>(k) * 0.5);
                        w.key("value");
                        // Dividing by 999 lets the value reach exactly 1.0, while "amount" above
                        // stops at 0.999.
                        w.f64(static_cast<double>(rng() % 1000) / 999.0);
                        w.key("easing");
                        w.string(easings[rng() % std::size(easings)]);
                        w.end_object();
                    }
                    w.end_array();
                    w.end_object();
                }
                w.end_array();
                w.key("markers");
                w.begin_array();
                if (rng() % 3 == 0) {
                    w.begin_object();
                    w.key("time");
                    w.f64(static_cast<double>(rng() % 1000) / 10.0);
                    w.key("note");
                    w.string("Check the \"colour\" here \xE2\x80\x94 too warm?");
                    w.key("color");
                    w.string("orange");
                    w.end_object();
                }
                w.end_array();
                w.end_object();
            }
            w.end_array();
            w.end_object();
            ++track;
        }
        w.end_array();
        w.end_object();
        return std::move(w).take();
    }();
    return text;
}

inline const std::string& number_document() {
    static const std::string text = [] {
        std::mt19937_64 rng(13);
        Writer w;
        w.reserve(kNumberBytes + (1u << 20));
        w.begin_object();
        w.key("curves");
        w.begin_array();
        while (w.text().size() < kNumberBytes) {
            w.begin_object();
            w.key("channel");
            w.u64(rng() % 8);
            w.key("points");
            w.begin_array();
            for (int i = 0; i < 256; ++i) {
                w.begin_array();
                w.f64(static_cast<double>(i) / 48.0);
                // The shift keeps the top 53 bits, as many as a double holds exactly; ldexp scales
                // them to [0, 1) and the rest maps that to [-1, 1). A draw of 2^63 becomes 2^52,
                // then 0.5, then 0.0.
                w.f64(std::ldexp(static_cast<double>(rng() >> 11), -53) * 2.0 - 1.0);
                w.end_array();
            }
            w.end_array();
            w.key("peaks");
            w.begin_array();
            // The cast to signed comes before the subtraction, which would otherwise wrap for
            // remainders below 32,768. The range is -32,768 to 32,767.
            for (int i = 0; i < 256; ++i) w.i64(static_cast<std::int64_t>(rng() % 65536) - 32768);
            w.end_array();
            w.end_object();
        }
        w.end_array();
        w.end_object();
        return std::move(w).take();
    }();
    return text;
}

}  // namespace json_documents
