/*
 * Builds the same timeline for a given clip count each time, using only the index to vary kinds,
 * tracks and times, so benchmark runs work on equal data.
 */
#pragma once
// The benchmark timeline of the editor's benchmarks: n clips over 200 media items, one
// in ten a text clip, audio clips with a 1,000-peak waveform, and 50 markers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrova/ve_ffi/records.hpp"

namespace kestrova::bench {

// Kind 2 and number 10 give 00000002-0000-4000-8000-00000000000A. The kind keeps media, clip, text
// and marker ids apart.
inline std::string idText(int kind, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", kind, n);
    return text;
}

inline ve_ffi::FfiTimeline makeTimeline(int clips) {
    ve_ffi::FfiTimeline t;
    t.name = "Bench";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    for (int i = 0; i < 200; ++i) {
        t.media.push_back(ve_ffi::FfiSaveMedia{idText(1, i), "/media/file" + std::to_string(i) + ".mp4",
                                            "file" + std::to_string(i), i % 4 == 1 ? "audio" : "video", 30});
    }
    std::vector<float> peaks(1000);
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>(i % 100) / 100.0f;
    for (int i = 0; i < clips; ++i) {
        ve_ffi::FfiSaveClip c;
        c.id = idText(2, i);
        const bool text = i % 10 == 9;
        const bool audio = !text && i % 4 == 1;
        // 200 is a multiple of 4, so wrapping keeps the remainder that decides audio or video:
        // clip 205 is audio and uses item 5, also audio.
        c.media_id = text ? idText(3, i) : idText(1, i % 200);
        c.kind = text ? "text" : audio ? "audio" : "video";
        c.track = static_cast<std::uint32_t>(i % 6);
        // Clips on one track start 9 seconds apart (six steps of 1.5) and last 4.25, so they
        // overlap across tracks but not within one.
        c.start = i * 1.5;
        c.duration = 4.25;
        c.source_in = 0.5;
        if (audio) c.waveform = peaks;
        if (text) c.text = "Caption " + std::to_string(i);
        c.font_size = 48;
        c.pos_x = 0.5;
        c.pos_y = 0.85;
        c.color = "#FFFFFF";
        c.bold = true;
        c.align = "center";
        c.shadow = true;
        c.opacity = 1;
        c.scale = 1;
        c.contrast = 1;
        c.saturation = 1;
        c.speed = 1;
        c.trans_in_kind = "none";
        c.trans_out_kind = "none";
        t.clips.push_back(std::move(c));
    }
    for (int i = 0; i < 50; ++i) t.markers.push_back(ve_ffi::FfiMarker{idText(4, i), i * 3.0, "m", "#F97316"});
    return t;
}

}  // namespace kestrova::bench
