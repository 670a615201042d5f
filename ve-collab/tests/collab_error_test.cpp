/*
 * Checks the texts and kinds of CollabError and the hex forms used to print bytes and peer ids.
 * The error table goes through the factory functions, and its row order doubles as a check on the
 * numbering of CollabErrorKind. Another test converts a decoding error into a CollabError, and the
 * last prints an id with known bytes in full and shortened. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "ve_collab/collab_error.hpp"

namespace {

using ve_collab::CollabError;
using ve_collab::CollabErrorKind;

TEST(CollabError, EachVariantDisplaysItsText) {
    struct Row {
        CollabError error;
        CollabErrorKind kind;
        const char* text;
    };
    // Rows must stay in the order in which the kinds are declared, since the loop compares each
    // kind's number with the row's index; a new kind needs its row at the same position. An empty
    // detail still leaves the prefix and its trailing space, and the io row takes its wording from
    // the system's error code.
    const std::vector<Row> rows = {
        {CollabError::endpoint("bind"), CollabErrorKind::Endpoint, "Failed to create endpoint: bind"},
        {CollabError::connection("x"), CollabErrorKind::Connection, "Connection failed: x"},
        {CollabError::invalid_session_code("session code too short"), CollabErrorKind::InvalidSessionCode,
         "Invalid session code: session code too short"},
        {CollabError::incompatible_protocol(1, 3), CollabErrorKind::IncompatibleProtocol,
         "incompatible collaboration protocol: this build speaks v1, but the session code was created with v3. "
         "Update Kestrova so both peers are on the same version."},
        {CollabError::session_not_found(), CollabErrorKind::SessionNotFound, "Session not found"},
        {CollabError::peer_disconnected("gone"), CollabErrorKind::PeerDisconnected, "Peer disconnected: gone"},
        {CollabError::sync(""), CollabErrorKind::Sync, "Sync error: "},
        {CollabError::proxy("ffmpeg"), CollabErrorKind::Proxy, "Proxy generation failed: ffmpeg"},
        {CollabError::blob_transfer("b"), CollabErrorKind::BlobTransfer, "Blob transfer failed: b"},
        {CollabError::gossip("g"), CollabErrorKind::Gossip, "Gossip error: g"},
        {CollabError::serialization("s"), CollabErrorKind::Serialization, "Serialization error: s"},
        {CollabError::io(std::make_error_code(std::errc::no_such_file_or_directory)), CollabErrorKind::Io,
         "IO error: No such file or directory"},
        {CollabError::transport("t"), CollabErrorKind::Transport, "Kestrova transport error: t"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);  // declaration order
        EXPECT_EQ(rows[i].error.kind(), rows[i].kind);
        EXPECT_EQ(rows[i].error.text(), rows[i].text);
    }
    // 256 does not fit in eight bits: a version cut to one byte would print as v0.
    EXPECT_NE(CollabError::incompatible_protocol(1, 256).text().find("speaks v1, but the session code was created with v256. "),
              std::string::npos);
}

// The decoder's own text is kept behind the prefix of the serialization kind.
TEST(CollabError, EncodingFailuresBecomeSerializationErrors) {
    auto e = CollabError::from(ve_collab::EncodingError{ve_collab::EncodingErrorKind::UnexpectedEnd});
    EXPECT_EQ(e.kind(), CollabErrorKind::Serialization);
    EXPECT_EQ(e.text(), "Serialization error: Hit the end of buffer, expected more data");
}

TEST(HexText, FullAndShortForms) {
    EXPECT_EQ(ve_collab::hex_string(std::vector<std::uint8_t>{0x00, 0x0a, 0xff}), "000aff");
    EXPECT_EQ(ve_collab::hex_string(std::vector<std::uint8_t>{}), "");
    ve_collab::EndpointId id{};
    // Bytes 00 to 1f in order, so the short form shows which ones it takes: the first two and the
    // last two.
    std::iota(id.begin(), id.end(), std::uint8_t{0});
    EXPECT_EQ(ve_collab::hex_string(id).size(), 64u);
    EXPECT_EQ(ve_collab::hex_string(id).substr(0, 8), "00010203");
    EXPECT_EQ(ve_collab::short_peer_id(id), "0001..1e1f");
    EXPECT_EQ(ve_collab::short_peer_prefix(id), "0001..");
}

}  // namespace
