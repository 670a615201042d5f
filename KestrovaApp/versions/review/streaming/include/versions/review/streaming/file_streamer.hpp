#pragma once
// Serves one proxy file to one viewer over its data channel: the meta message when
// the channel opens, then on the viewer's first "start" the file in 16 KiB binary
// chunks while the channel buffers less than 4 MiB, resuming when it drains below
// 2 MiB, and the end message. Runs on the channel's threads; one mutex of its own
// keeps two callbacks from interleaving.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::versions {

// What the streamer needs of a data channel.
class DataChannelPort {
public:
    virtual ~DataChannelPort() = default;
    virtual bool isOpen() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    virtual void sendText(const std::string& text) = 0;
    virtual void sendBinary(std::span<const std::byte> bytes) = 0;
};

class FileStreamer {
public:
    static constexpr std::size_t chunkSize = 16384;
    static constexpr std::uint64_t highWater = 4 * 1024 * 1024;
    static constexpr std::uint64_t lowWater = 2 * 1024 * 1024;
    static constexpr std::string_view mime = "video/mp4; codecs=\"avc1.640020,mp4a.40.2\"";

    FileStreamer(DataChannelPort& channel, std::string path, double duration);
    ~FileStreamer();
    FileStreamer(const FileStreamer&) = delete;
    FileStreamer& operator=(const FileStreamer&) = delete;

    // The channel is open: the meta message.
    void channelOpened();
    // A text message from the viewer; only the first "start" counts.
    void textReceived(std::string_view text);
    // The channel reports its buffer below the low mark; resumes only when it still is.
    void bufferedAmountLow();

    bool started() const;
    bool streaming() const;  // the file is open and not yet finished

private:
    void pump();
    void finish();

    DataChannelPort& channel_;
    const std::string path_;
    const double duration_;
    mutable std::recursive_mutex mutex_;
    int fd_ = -1;
    bool started_ = false;
    bool pumping_ = false;
};

// {"type":"meta","size":N,"mime":"video/mp4; codecs=\"avc1.640020,mp4a.40.2\"","duration":D}
std::string metaMessage(std::uint64_t size, double duration);
// {"type":"end"}
std::string endMessage();

}  // namespace kestrova::versions
