/*
 * Checks FileStreamer's messages and flow control against an in-memory channel, with no network or
 * event loop. Each test points a streamer at a file in a temporary directory and plays the viewer
 * by calling channelOpened, textReceived and bufferedAmountLow by hand. The streamer acts within
 * those calls, so the results are read from the channel straight afterwards. The channel's buffer
 * only grows by itself; a test drains it by assigning `buffered`.
 */
#include "versions/review/streaming/file_streamer.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kestrova::versions {
namespace {

// A channel that keeps what is sent and whose buffer the test sets; each binary send
// adds its bytes to the buffer, as a channel that has not sent them yet would.
class RecordingChannel final : public DataChannelPort {
public:
    bool isOpen() const override { return open; }
    std::uint64_t bufferedAmount() const override { return buffered; }
    void sendText(const std::string& text) override { texts.push_back(text); }
    void sendBinary(std::span<const std::byte> bytes) override {
        chunks.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        buffered += bytes.size();
        peak = std::max(peak, buffered);
    }
    std::string received() const {
        std::string all;
        for (const auto& c : chunks) all += c;
        return all;
    }

    bool open = true;
    std::uint64_t buffered = 0;
    std::uint64_t peak = 0;
    std::vector<std::string> texts;
    std::vector<std::string> chunks;
};

// 131 * i alone repeats every 256 bytes, which would make all full chunks of 16384 identical. The
// i / 977 term shifts the pattern, so byte 0 is 0 but byte 16384 is 16, and a repeated or swapped
// chunk shows up.
std::string fileOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

class FileStreamerTest : public ::testing::Test {
protected:
    std::string write(const std::string& bytes) {
        const std::string path = dir.filePath(QStringLiteral("proxy.mp4")).toStdString();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. Each call overwrites the same file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    QTemporaryDir dir;
    RecordingChannel channel;
};

TEST_F(FileStreamerTest, OpenSendsOneMetaMessage) {
    FileStreamer streamer(channel, write(fileOf(40000)), 12.5);
    streamer.channelOpened();
    ASSERT_EQ(channel.texts.size(), 1u);
    // Compared as text, so key order and spacing are checked too.
    EXPECT_EQ(channel.texts[0],
              R"({"duration":12.5,"mime":"video/mp4; codecs=\"avc1.640020,mp4a.40.2\"","size":40000,"type":"meta"})");
    EXPECT_EQ(FileStreamer::mime.size(), 41u);
    EXPECT_TRUE(channel.chunks.empty());
}

TEST_F(FileStreamerTest, StartStreamsTheWholeFileInChunksThenEnd) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunkSizes;
    };
    // Sizes on both sides of the 16384-byte chunk: 40000 is two full chunks plus 7232. An empty
    // file sends no chunk but still gets its end message.
    const std::vector<Case> cases{
        {0, {}},
        {1, {1}},
        {16384, {16384}},
        {16385, {16384, 1}},
        {40000, {16384, 16384, 7232}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RecordingChannel ch;
        const std::string bytes = fileOf(c.size);
        FileStreamer streamer(ch, write(bytes), 1);
        // channelOpened is not called, so the end message is the only text expected.
        streamer.textReceived(R"({"type":"start"})");
        std::vector<std::size_t> sizes;
        for (const auto& chunk : ch.chunks) sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.chunkSizes);
        EXPECT_EQ(ch.received(), bytes);
        EXPECT_EQ(ch.texts, std::vector<std::string>{R"({"type":"end"})"});
        // A second start sends nothing.
        streamer.textReceived(R"({"type":"start"})");
        EXPECT_EQ(ch.texts.size(), 1u);
        EXPECT_EQ(ch.chunks.size(), c.chunkSizes.size());
    }
}

TEST_F(FileStreamerTest, OnlyAStartObjectStarts) {
    FileStreamer streamer(channel, write(fileOf(100)), 1);
    // In turn: a bare word, an array, another type, a missing type key, cut-off JSON and no text.
    for (const char* text : {"start", "[\"start\"]", R"({"type":"stop"})", R"({"kind":"start"})", "{", ""}) {
        streamer.textReceived(text);
    }
    EXPECT_FALSE(streamer.started());
    EXPECT_TRUE(channel.texts.empty());
}

// With marks at 4 and 2 MiB, the start sends 4 MiB and the refill from the low mark 2 more. The
// first loop round, from 1 MiB, sends 3, and the second sends the last 5 bytes and the end.
TEST_F(FileStreamerTest, StopsAtFourMebibytesAndResumesOnlyAtOrBelowTwo) {
    const std::string bytes = fileOf(9 * 1024 * 1024 + 5);
    FileStreamer streamer(channel, write(bytes), 1);
    streamer.textReceived(R"({"type":"start"})");
    EXPECT_EQ(channel.buffered, FileStreamer::highWater);
    EXPECT_TRUE(streamer.streaming());

    channel.buffered = 3 * 1024 * 1024;  // a report that is stale
    streamer.bufferedAmountLow();
    // Nothing was added, because 3 MiB is still above the low mark.
    EXPECT_EQ(channel.buffered, 3u * 1024 * 1024);

    // Whole chunks drain onto the mark exactly, and the channel says so once.
    channel.buffered = FileStreamer::lowWater;
    streamer.bufferedAmountLow();
    EXPECT_EQ(channel.buffered, FileStreamer::highWater);

    // The limit of ten rounds makes a streamer that never finishes fail the test instead of
    // hanging it.
    for (int round = 0; round < 10 && streamer.streaming(); ++round) {
        channel.buffered = 1024 * 1024;
        streamer.bufferedAmountLow();
    }
    EXPECT_FALSE(streamer.streaming());
    EXPECT_EQ(channel.received(), bytes);
    // Leaves room for one chunk begun just below the mark.
    EXPECT_LE(channel.peak, FileStreamer::highWater + FileStreamer::chunkSize);
    EXPECT_EQ(channel.texts.back(), R"({"type":"end"})");
}

TEST_F(FileStreamerTest, AChannelThatClosesMidwayGetsNothingMore) {
    FileStreamer streamer(channel, write(fileOf(100000)), 1);
    channel.open = false;
    streamer.textReceived(R"({"type":"start"})");
    EXPECT_TRUE(channel.chunks.empty());
    // The start was accepted but the end not reached, so the streamer still counts as streaming.
    EXPECT_TRUE(streamer.streaming());
}

TEST_F(FileStreamerTest, AMissingFileGetsMetaOfSizeZeroAndNoData) {
    FileStreamer streamer(channel, dir.filePath(QStringLiteral("gone.mp4")).toStdString(), 3);
    streamer.channelOpened();
    streamer.textReceived(R"({"type":"start"})");
    // One text means the meta alone: the start brings no end message for a missing file.
    ASSERT_EQ(channel.texts.size(), 1u);
    const auto meta = QJsonDocument::fromJson(QByteArray::fromStdString(channel.texts[0])).object();
    EXPECT_EQ(meta.value(QStringLiteral("size")).toInteger(), 0);
    EXPECT_TRUE(channel.chunks.empty());
}

}  // namespace
}  // namespace kestrova::versions
