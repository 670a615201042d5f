/*
 * Checks the estimated file size and the option lists against fixed values, without a timeline or
 * an encoder. Each estimate is compared both as a number of bytes and as the text shown for it, so
 * a wrong rate and a wrong rounding can be told apart. The list tests hold the labels, their
 * order, the strings that can be read back and the choices a new ExportOptions starts with.
 */
#include "render/export/export_options.hpp"

#include <gtest/gtest.h>

namespace kestrova::render {
namespace {

struct EstimateCase {
    const char* name;
    ExportOptions options;
    double seconds;
    double bytes;
    const char* text;
};

ExportOptions with(ExpRes r, ExpFps f, ExpCodec c, ExpQuality q, ExpBitrate b) {
    ExportOptions o;
    o.res = r;
    o.fps = f;
    o.codec = c;
    o.quality = q;
    o.bitrate = b;
    return o;
}

TEST(ExportEstimate, FollowsTheOptionsAndTheDuration) {
    // Bytes are bits per second times seconds, divided by 8. The initial options give 12,192,000 x
    // 60 / 8 = 91,440,000. At a fixed 50 Mbps it is 50,192,000 x 120 / 8 = 752,880,000, whatever
    // the size, frame rate, codec or quality, which is why four rows share that number.
    const EstimateCase cases[] = {
        {"empty timeline", ExportOptions{}, 0, 0, "\u2014"},
        {"not a number", ExportOptions{}, std::nan(""), 0, "\u2014"},
        {"initial options, a minute", ExportOptions{}, 60, 91'440'000, "~91 MB"},
        {"4K HEVC 60 fps high", with(ExpRes::uhd, ExpFps::f60, ExpCodec::hevc, ExpQuality::high, ExpBitrate::automatic),
         600, 2'849'400'000, "~2.8 GB"},
        {"50 Mbps H.264", with(ExpRes::p1080, ExpFps::source, ExpCodec::h264, ExpQuality::high, ExpBitrate::m50), 120,
         752'880'000, "~753 MB"},
        {"50 Mbps HEVC", with(ExpRes::p480, ExpFps::f60, ExpCodec::hevc, ExpQuality::low, ExpBitrate::m50), 120,
         752'880'000, "~753 MB"},
        {"50 Mbps ProRes 422", with(ExpRes::uhd, ExpFps::f24, ExpCodec::prores, ExpQuality::medium, ExpBitrate::m50),
         120, 752'880'000, "~753 MB"},
        {"50 Mbps ProRes 4444", with(ExpRes::p720, ExpFps::f30, ExpCodec::prores4444, ExpQuality::high, ExpBitrate::m50),
         120, 752'880'000, "~753 MB"},
        {"project size counts as 1080p", with(ExpRes::source, ExpFps::source, ExpCodec::h264, ExpQuality::high,
                                              ExpBitrate::automatic),
         60, 91'440'000, "~91 MB"},
        {"medium quality", with(ExpRes::p720, ExpFps::f30, ExpCodec::h264, ExpQuality::medium, ExpBitrate::automatic),
         10, 10 * (7 * 0.6 * 1e6 + 192'000) / 8, "~5 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance of a thousandth of a byte takes up floating point error in products such
        // as 7 x 0.6. A duration that is not a number has to come out as 0 bytes.
        EXPECT_NEAR(estBytes(c.options, c.seconds), c.bytes, 1e-3);
        EXPECT_EQ(estSizeText(c.options, c.seconds), c.text);
    }
}

TEST(ExportEstimate, ShowsMegabytesUpToOneGigabyte) {
    // Exactly 1e9 bytes still shows in megabytes; above that the text changes to gigabytes with
    // one decimal, so 1.001e9 reads 1.0.
    EXPECT_EQ(estSizeText(1e9), "~1000 MB");
    EXPECT_EQ(estSizeText(1e9 + 1e6), "~1.0 GB");
    // A negative size shows the same dash as an empty timeline.
    EXPECT_EQ(estSizeText(-5), "\u2014");
}

TEST(ExportEstimate, QualityChangesNothingAtAFixedBitrate) {
    ExportOptions o;
    o.bitrate = ExpBitrate::m10;
    const double high = estBytes(o, 30);
    o.quality = ExpQuality::low;
    // Compared exactly, because quality must not enter the sum at all once a bitrate is chosen.
    EXPECT_EQ(estBytes(o, 30), high);
    EXPECT_DOUBLE_EQ(high, 30 * 10'192'000 / 8.0);
}

TEST(ExportOptionLists, HaveTheirLabelsInPickerOrder) {
    std::vector<std::string> fps;
    // Comparing the whole list fixes its length as well as its order, so a new choice has to be
    // added here too.
    for (auto f : allCases<ExpFps>()) fps.push_back(label(f));
    EXPECT_EQ(fps, (std::vector<std::string>{"Project", "24 fps", "30 fps", "60 fps"}));
    std::vector<std::string> res;
    for (auto r : allCases<ExpRes>()) res.push_back(label(r));
    EXPECT_EQ(res, (std::vector<std::string>{"Project", "4K", "1080p", "720p", "480p"}));
    std::vector<std::string> codecs;
    for (auto c : allCases<ExpCodec>()) codecs.push_back(label(c));
    EXPECT_EQ(codecs, (std::vector<std::string>{"H.264", "HEVC", "ProRes 422", "ProRes 4444"}));
    std::vector<std::string> rates;
    for (auto b : allCases<ExpBitrate>()) rates.push_back(label(b));
    EXPECT_EQ(rates, (std::vector<std::string>{"Auto", "5 Mbps", "10 Mbps", "20 Mbps", "50 Mbps"}));
    EXPECT_EQ(label(ExpQuality::medium), "Medium");
    EXPECT_EQ(label(ExpFormat::mov), "MOV");
}

TEST(ExportOptionLists, ReadBackOnlyExactRawValues) {
    // The raw value can differ from the label: the frame rate shown as 24 fps is read back from
    // 24. Matching is exact, so a label, another letter case or an empty string gives no value.
    EXPECT_EQ(fromRawValue<ExpFps>("24"), ExpFps::f24);
    EXPECT_EQ(fromRawValue<ExpFps>("24 fps"), std::nullopt);
    EXPECT_EQ(fromRawValue<ExpCodec>("ProRes 4444"), ExpCodec::prores4444);
    EXPECT_EQ(fromRawValue<ExpCodec>("prores 4444"), std::nullopt);
    EXPECT_EQ(fromRawValue<ExpBitrate>("Auto"), ExpBitrate::automatic);
    EXPECT_EQ(fromRawValue<ExpFormat>(""), std::nullopt);
    EXPECT_TRUE(isProRes(ExpCodec::prores));
    EXPECT_FALSE(isProRes(ExpCodec::hevc));
}

TEST(ExportOptionLists, StartAtTheInitialChoices) {
    const ExportOptions o;
    EXPECT_EQ(o.res, ExpRes::p1080);
    EXPECT_EQ(o.fps, ExpFps::source);
    EXPECT_EQ(o.codec, ExpCodec::h264);
    EXPECT_EQ(o.quality, ExpQuality::high);
    EXPECT_EQ(o.bitrate, ExpBitrate::automatic);
    // Holds for the initial H.264; the plan puts ProRes into QuickTime whatever this says.
    EXPECT_EQ(o.format, ExpFormat::mp4);
}

}  // namespace
}  // namespace kestrova::render
