// Equality and hashing of records: canonical text, IEEE floats, optionals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

#include "kestrova/ve_ffi/ffi_error.hpp"
#include "kestrova/ve_ffi/records.hpp"

namespace kestrova::ve_ffi {
namespace {

TEST(RecordEquality, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    // The first spelling is the single character U+00E9. The second is a plain e followed by the
    // combining accent U+0301, so the bytes differ while the text is equivalent.
    FfiChange precomposed{"caf\xC3\xA9", "added"};
    FfiChange decomposed{"cafe\xCC\x81", "added"};
    EXPECT_EQ(precomposed, decomposed);
    // Equal records must hash alike, or an unordered container would miss them.
    EXPECT_EQ(std::hash<FfiChange>{}(precomposed), std::hash<FfiChange>{}(decomposed));
    EXPECT_NE(precomposed, (FfiChange{"cafe", "added"}));
    EXPECT_EQ(FfiError::Io("caf\xC3\xA9"), FfiError::Io("cafe\xCC\x81"));
}

TEST(RecordEquality, TextsThatAreNotUtf8CompareByTheirBytes) {
    // FF and FE never occur in UTF-8. If both were turned into a replacement character before
    // comparing, the two records would wrongly be equal.
    EXPECT_EQ((FfiChange{"\xFF", "x"}), (FfiChange{"\xFF", "x"}));
    EXPECT_NE((FfiChange{"\xFF", "x"}), (FfiChange{"\xFE", "x"}));
}

TEST(RecordEquality, WaveformSamplesAndSignedZeros) {
    FfiSaveClip a{};
    a.waveform = {0.1f, 0.2f, 0.3f};
    FfiSaveClip b = a;
    b.waveform[1] = 0.25f;
    EXPECT_NE(a, b);

    FfiSaveClip plus = a;
    FfiSaveClip minus = a;
    plus.pan = 0.0;
    minus.pan = -0.0;
    EXPECT_EQ(plus, minus);
    // The two zeros compare equal but differ in their sign bit, so a hash over the raw bits would
    // break the rule that equal values hash alike.
    EXPECT_EQ(std::hash<FfiSaveClip>{}(plus), std::hash<FfiSaveClip>{}(minus));
}

TEST(RecordEquality, NaNMakesARecordUnequalToItself) {
    FfiMarker marker{"m", std::numeric_limits<double>::quiet_NaN(), "n", "#000000"};
    // Compares the record with itself, so a shortcut that treats the same address as equal would
    // fail here. The clip below checks the same for a float inside a sequence, through the other
    // operator.
    EXPECT_FALSE(marker == marker);
    FfiSaveClip clip{};
    clip.waveform = {std::nanf("")};
    EXPECT_NE(clip, clip);
}

TEST(RecordEquality, AbsentAndEmptyOptionalsDiffer) {
    FfiMoment absent{1.0, 2.0, 0.5f, std::nullopt};
    FfiMoment empty{1.0, 2.0, 0.5f, std::string()};
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<FfiMoment>{}(absent), std::hash<FfiMoment>{}(empty));
}

TEST(RecordEquality, ErrorVariantsDiffer) {
    EXPECT_NE(FfiError::Io("x"), FfiError::Parse("x"));
    EXPECT_NE(std::hash<FfiError>{}(FfiError::Io("x")), std::hash<FfiError>{}(FfiError::Parse("x")));
    EXPECT_EQ(FfiError::Parse("x"), FfiError::Parse("x"));
}

TEST(RecordEquality, NestedRecordsAndSetsUseTheSameRules) {
    FfiCollabInfo a{true, false, "active", "K3", {FfiPeer{"1", "Zoë", true, 1.0, "", -1.0}}, 7};
    FfiCollabInfo b = a;
    // Spells the same name with e and the combining diaeresis U+0308. The lookup below succeeds
    // only if both hash and equality reach into the nested peer.
    b.peers[0].name = "Zoe\xCC\x88";
    EXPECT_EQ(a, b);
    std::unordered_set<FfiCollabInfo> set{a};
    EXPECT_EQ(set.count(b), 1u);
    b.revision = 8;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrova::ve_ffi
