#pragma once
// One storyboard scene as the user reviews and edits it. Empty texts stand for
// absent ones; the interactions are one text joined with ", ".
#include "kestrova/ve_ffi/records.hpp"

#include <QString>

#include <cstdint>

namespace kestrova::demos {

struct DemoSceneDraft {
    std::uint32_t id = 0;
    QString kind;  // "title", "screen" or "cta"; the engine checks it
    QString feature;
    QString text;
    QString subtext;
    QString voiceover;
    QString interactions;
    double duration = 0;  // seconds

    // Texts as given (not trimmed), absent ones empty.
    static DemoSceneDraft fromFfi(const ve_ffi::FfiDemoScene& scene);
    // What a synthesis request sends: texts trimmed and absent when blank, the
    // interactions split at commas with blank pieces dropped; kind and duration as
    // they are.
    ve_ffi::FfiDemoScene ffi() const;

    friend bool operator==(const DemoSceneDraft&, const DemoSceneDraft&) = default;
};

}  // namespace kestrova::demos
