/*
 * Checks the strength that fadeFactor gives a clip at a time t, by writing each row into a neutral
 * clip and comparing the result with a factor worked out by hand.
 */
#include "render/frames/frame_looks.hpp"
#include "render_fixture.hpp"

namespace kestrova::render::testing {
namespace {

struct FadeCase {
    const char* inKind;
    double inDur;
    const char* outKind;
    double outDur;
    double start, end, t;
    double factor;
};

TEST(FadeFactor, RampsOfTheFadeKindOnly) {
    // Where both ramps apply, the smaller one counts, not their product: at 0.6 of a 1.5 s span
    // they stand at 0.6 and 0.9, giving 0.6. Other kinds, "Fade" with a capital included, and
    // zero, NaN or infinite durations leave the factor at 1.
    const std::vector<FadeCase> cases{
        {"fade", 1, "none", 0, 0, 10, 0, 0},
        {"fade", 1, "none", 0, 0, 10, 0.5, 0.5},
        {"fade", 1, "none", 0, 0, 10, 1, 1},
        {"fade", 1, "none", 0, 0, 10, 3, 1},
        {"fade", 1, "fade", 1, 0, 1.5, 0.6, 0.6},
        {"fade", 1, "fade", 1, 0, 1.5, 0.75, 0.75},
        {"fade", 1, "fade", 1, 0, 1.5, 1.0, 0.5},
        {"none", 0, "fade", 2, 0, 10, 9, 0.5},
        {"none", 0, "fade", 2, 0, 10, 10.5, 0},
        {"Fade", 1, "none", 0, 0, 10, 0.5, 1},
        {"dissolve", 1, "dissolve", 1, 0, 10, 0.5, 1},
        {"fade", 0, "none", 0, 0, 10, 0, 1},
        {"fade", std::nan(""), "fade", std::numeric_limits<double>::infinity(), 0, 10, 0.2, 1},
    };
    for (const FadeCase& c : cases) {
        const TimelineClip clip = lookClip([&](TimelineClipFields& f) {
            f.transInKind = QString::fromLatin1(c.inKind);
            f.transInDur = c.inDur;
            f.transOutKind = QString::fromLatin1(c.outKind);
            f.transOutDur = c.outDur;
        });
        // Start and end come from the row; lookClip places the clip itself at 0 to 10 throughout.
        EXPECT_NEAR(fadeFactor(*clip, c.t, c.start, c.end), c.factor, 1e-9)
            << c.inKind << " " << c.inDur << " / " << c.outKind << " " << c.outDur << " at " << c.t;
    }
}

}  // namespace
}  // namespace kestrova::render::testing
