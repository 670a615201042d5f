// The stored forms of chats and analysed windows, chat titles and the moving of
// timestamps: what users' files hold and what they read in the panel.
#include "assistant/chat_files.hpp"
#include "assistant/chat_title.hpp"
#include "assistant/duplicate_keys.hpp"
#include "assistant/shift_timestamps.hpp"

#include <QDateTime>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::assistant {
namespace {

// The literals below hold é, … and emoji directly, so the source must be compiled as UTF-8 for
// this to read them back correctly.
QString q(const char* text) { return QString::fromUtf8(text); }

// Sets every optional field that the round trip is to cover. A field added to ChatMsg needs a
// value here, or losing it on write or read would go unnoticed.
ChatMsg fullMessage() {
    ChatMsg m;
    m.id = QUuid(q("6f1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6"));
    m.role = ChatRole::assistant;
    // The quotes and the newline must be escaped in JSON and come back unchanged.
    m.text = q("Here are the moments \"you\" asked for:\n- 0:12 the jump");
    m.attachments = QList<demos::ChatAttachment>{
        {QUuid(q("0e984725-c51c-4bf4-9960-e1c80e27aba0")), demos::ChatAttachment::Kind::repository,
         q("/home/a/src/app"), q("app")},
        {QUuid(q("1e984725-c51c-4bf4-9960-e1c80e27aba1")), demos::ChatAttachment::Kind::image, q("/tmp/ref é.png"),
         q("ref é.png")}};
    m.consent = IndexConsent{q("2A2B3C4D-0000-4000-8000-00000000000A"), 9, 2.125, true, q("where is the dog?"), true,
                             false};
    m.pending = true;
    m.retry = RetryAnalyze{q("0E984725-C51C-4BF4-9960-E1C80E27ABA0"), q("2A2B3C4D-0000-4000-8000-00000000000A"),
                           q("again?")};
    // The duration 1e-7 checks the precision of written numbers: with six fixed decimals it would
    // become 0.000000 and read back as zero.
    m.highlights = QList<HighlightMoment>{{12.5, 4.25, q("The jump"), q("0:12–0:16")}, {0, 1e-7, q("t"), q("l")}};
    m.highlightMediaId = q("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    return m;
}

// The time 1765000000 is 2025-12-06T05:46:40Z, the text the tests look for. The snapshot is itself
// JSON held as a string, so its quotes and backslash are escaped once more when the chat is
// written.
Chat chatWith(QList<ChatMsg> messages) {
    Chat c;
    c.id = QUuid(q("aa1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6"));
    c.title = q("Find the dog");
    c.updated = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    c.messages = std::move(messages);
    c.brainSnapshot = q("[{\"role\":\"system\",\"content\":\"You edit video.\\n\"}]");
    return c;
}

// Reports a failed encode with its message and returns an empty string, so the caller's own checks
// fail too instead of reading an absent value.
std::string encoded(const QList<Chat>& chats) {
    auto bytes = encodeChats(chats);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message().toStdString());
    return bytes ? *bytes : std::string();
}

TEST(ChatRecords, EveryOptionalFieldSurvivesAWriteAndARead) {
    ChatMsg user;
    user.id = QUuid::createUuid();
    user.role = ChatRole::user;
    user.text = q("find the dog");
    // The first message has only the required fields and the second has all the optional ones, so
    // both absence and presence must survive.
    const QList<Chat> chats{chatWith({user, fullMessage()})};
    const std::string bytes = encoded(chats);
    // The view does not own its bytes; the string must stay alive and unchanged while it is read.
    auto back = decodeChats(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    EXPECT_EQ(*back, chats);
    // Declared order, upper-case ids, the attachment's own stored form unchanged.
    EXPECT_NE(bytes.find("{\"id\":\"AA1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6\",\"title\":\"Find the dog\","
                         "\"updated\":\"2025-12-06T05:46:40Z\",\"messages\":["),
              std::string::npos)
        << bytes;
    const ChatMsg full = fullMessage();
    for (const auto& a : *full.attachments) {
        // The attachment's own toJson output must appear byte for byte, so a change of key order
        // or spacing in either writer fails here.
        EXPECT_NE(bytes.find(a.toJson().toStdString()), std::string::npos) << a.toJson().toStdString();
    }
    // QUuid prints lower case by itself, so the writer has to convert the id; no lower-case copy
    // may remain.
    EXPECT_EQ(bytes.find("aa1d0c2a"), std::string::npos);
}

TEST(ChatRecords, AbsentFieldsAreLeftOutAndAFalsePendingIsKept) {
    ChatMsg plain;
    plain.id = QUuid(q("6f1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6"));
    plain.role = ChatRole::user;
    plain.text = q("hi");
    std::string out;
    ASSERT_TRUE(writeJson(out, plain).has_value());
    // The exact bytes: an unset field leaves no key and no null, and there are no spaces.
    EXPECT_EQ(out, "{\"id\":\"6F1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6\",\"role\":\"user\",\"text\":\"hi\"}");

    ChatMsg done = plain;
    done.pending = false;
    // Emptied so that the search below sees only the second message.
    out.clear();
    ASSERT_TRUE(writeJson(out, done).has_value());
    EXPECT_NE(out.find(",\"pending\":false}"), std::string::npos) << out;
    auto back = chatMsgFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(out)).object());
    ASSERT_TRUE(back.has_value());
    // Compared as an optional, because a stored false and an absent value are different states and
    // both must be kept apart.
    EXPECT_EQ(back->pending, std::optional<bool>(false));

    // A null reads as absent.
    auto nulled = chatMsgFromJson(QJsonDocument::fromJson(
        R"({"id":"6f1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6","role":"error","text":"x","pending":null,"retry":null})").object());
    ASSERT_TRUE(nulled.has_value());
    EXPECT_FALSE(nulled->pending.has_value());
    EXPECT_FALSE(nulled->retry.has_value());
}

TEST(ChatRecords, DatesAreWholeUtcSeconds) {
    Chat c = chatWith({});
    // The last 700 milliseconds are dropped, not rounded: rounding would give 05:46:41. A chat
    // whose time has a fraction is therefore not equal to itself after a write and a read.
    c.updated = QDateTime::fromMSecsSinceEpoch(1765000000700, Qt::UTC);
    const std::string bytes = encoded({c});
    EXPECT_NE(bytes.find("\"updated\":\"2025-12-06T05:46:40Z\""), std::string::npos);
    auto back = decodeChats(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].updated, QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC));
}

// JSON has no form for infinity or NaN, so the whole encode fails and returns no bytes. The error
// gives the path from the top of the file with indexes from zero: highlights[1] is the second
// moment.
TEST(ChatRecords, ANonFiniteNumberIsNeverWrittenAndTheFieldIsNamed) {
    ChatMsg m = fullMessage();
    (*m.highlights)[1].duration = std::numeric_limits<double>::infinity();
    auto bytes = encodeChats({chatWith({m})});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().field, q("[0].messages[0].highlights[1].duration"));

    // Starts again from a good message, so that NaN is the only bad value and the infinity above
    // cannot be what is reported.
    m = fullMessage();
    m.consent->minutes = std::nan("");
    bytes = encodeChats({chatWith({m})});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().field, q("[0].messages[0].consent.minutes"));
}

// One valid chat file with a single change made to it.
std::string chatFileWith(const char* from, const char* to) {
    std::string text =
        R"([{"id":"aa1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6","title":"t","updated":"2025-12-06T05:46:40Z",)"
        R"("messages":[{"id":"6F1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6","role":"user","text":"hi",)"
        R"("consent":{"clipId":"c","cost":3,"minutes":0.5,"affordable":true,"resolved":false}}],)"
        R"("brainSnapshot":"[]"}])";
    // A null "from" returns the valid file as it is. Otherwise only the first match is replaced,
    // so a row must name text whose first occurrence is the one it means.
    if (from != nullptr) {
        const auto at = text.find(from);
        // A pattern that is not found fails the test; without this, a row with a typing error
        // would go on with an unchanged, valid file. The check does not stop the function, so the
        // if below is still needed: replace() throws when given npos.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, std::string_view(from).size(), to);
    }
    return text;
}

TEST(ChatRecords, OneBadValueAnywhereRefusesTheFileNamingTheField) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* field;  // nullptr: the file as a whole
    };
    // Each row breaks one thing, and the error must name that place. QUuid itself accepts an id in
    // braces, so the decoder has to be stricter than its constructor. A cost of 3.5 is refused,
    // not cut to 3, and the inserted 7 is reported at messages[0] because it stands before the
    // real message. In the "not JSON" row the first "}]" is the end of the messages array, so that
    // array is left unclosed.
    const Case cases[] = {
        {"a role outside the three", "\"role\":\"user\"", "\"role\":\"system\"", "[0].messages[0].role"},
        {"no snapshot", ",\"brainSnapshot\":\"[]\"", "", "[0].brainSnapshot"},
        {"fractional seconds", "05:46:40Z", "05:46:40.500Z", "[0].updated"},
        {"an offset", "05:46:40Z", "05:46:40+01:00", "[0].updated"},
        {"a date that is no day", "2025-12-06", "2025-02-30", "[0].updated"},
        {"a chat id that is no UUID", "aa1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6", "{aa1d0c2a-3b4c-4d5e-8f90-a1b2c3d4e5f6}",
         "[0].id"},
        {"a message id that is no UUID", "6F1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6", "6F1D0C2A", "[0].messages[0].id"},
        {"a fractional cost", "\"cost\":3", "\"cost\":3.5", "[0].messages[0].consent.cost"},
        {"a number as text", "\"minutes\":0.5", "\"minutes\":\"0.5\"", "[0].messages[0].consent.minutes"},
        {"a missing required flag", ",\"resolved\":false", "", "[0].messages[0].consent.resolved"},
        {"a message that is no object", "\"messages\":[{", "\"messages\":[7,{", "[0].messages[0]"},
        {"a repeated key", "\"title\":\"t\",", "\"title\":\"t\",\"title\":\"u\",", nullptr},
        {"not JSON", "}]", "}", nullptr},
        {"not an array", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "not an array" row is recognised by its name, because chatFileWith can only change a
        // file that is an array. Renaming the row would feed it the valid file and make it fail.
        std::string text = c.from == nullptr && c.to == nullptr && c.field == nullptr && std::string(c.name) == "not an array"
                               ? std::string(R"({"chats":[]})")
                               : chatFileWith(c.from, c.to);
        auto chats = decodeChats(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        ASSERT_FALSE(chats.has_value());
        // For a fault of the whole file no field is compared; such rows only require that decoding
        // fails with a problem text.
        if (c.field != nullptr) {
            EXPECT_EQ(chats.error().field, q(c.field)) << chats.error().message().toStdString();
        }
        EXPECT_FALSE(chats.error().problem.isEmpty());
    }
    // The unchanged file must decode. Otherwise the rows above could fail for a reason other than
    // their change.
    const std::string good = chatFileWith(nullptr, nullptr);
    EXPECT_TRUE(decodeChats(QByteArrayView(good.data(), static_cast<qsizetype>(good.size()))).has_value());
}

TEST(ChatRecords, RepeatedKeysAreFoundAtAnyDepth) {
    // The key "b" occurs three times but in three different objects, which is allowed. Only a
    // repeat within one object counts, as with "d" in the next line.
    EXPECT_FALSE(duplicateKeyProblem(R"([{"a":{"b":1,"c":[{"b":2}]},"b":3}])"));
    EXPECT_TRUE(duplicateKeyProblem(R"([{"a":{"b":1,"c":[{"d":2,"d":3}]}}])"));
    // Escapes decode before comparing: "\u0061" is "a".
    EXPECT_TRUE(duplicateKeyProblem(R"({"a":1,"\u0061":2})"));
    // Deep nesting is refused, not followed.
    EXPECT_TRUE(duplicateKeyProblem(QByteArray(5000, '[') + QByteArray(5000, ']')));
}

TEST(IndexRecords, KeysAreReadInAnyCaseWrittenInUpperCaseAndNonIdsDropped) {
    const QByteArray text =
        R"({"0e984725-c51c-4bf4-9960-e1c80e27aba0":[{"indexId":"i1","videoId":"v1","startSec":0,"durSec":120.5}],)"
        R"("not-an-id":[{"indexId":"i2","videoId":"v2","startSec":1,"durSec":2}],)"
        R"("1E984725-C51C-4BF4-9960-E1C80E27ABA1":[]})";
    auto indexed = decodeAiIndexed(text);
    ASSERT_TRUE(indexed.has_value()) << indexed.error().message().toStdString();
    // Three keys go in and two come out: "not-an-id" is dropped with its window, while an id with
    // an empty list is kept.
    ASSERT_EQ(indexed->size(), 2u);
    // The file spells this id in lower case. Keys are compared as QUuid values, so the upper-case
    // spelling finds the same entry.
    const auto& windows = indexed->at(QUuid(q("0E984725-C51C-4BF4-9960-E1C80E27ABA0")));
    ASSERT_EQ(windows.size(), 1);
    // The stored form has no key for this flag; the reader sets it on each window it loads.
    EXPECT_TRUE(windows[0].index.cached);
    EXPECT_EQ(windows[0].index.index_id, "i1");
    EXPECT_EQ(windows[0].durSec, 120.5);
    EXPECT_TRUE(indexed->at(QUuid(q("1E984725-C51C-4BF4-9960-E1C80E27ABA1"))).isEmpty());

    auto bytes = encodeAiIndexed(*indexed);
    ASSERT_TRUE(bytes.has_value());
    // The whole output is compared, so key order and number format are fixed: a start read as 0 is
    // written as 0.0.
    EXPECT_EQ(*bytes,
              R"({"0E984725-C51C-4BF4-9960-E1C80E27ABA0":[{"indexId":"i1","videoId":"v1","startSec":0.0,"durSec":120.5}],)"
              R"("1E984725-C51C-4BF4-9960-E1C80E27ABA1":[]})");
    EXPECT_EQ(encodeAiIndexed({}).value(), "{}");

    // Two spellings of one id: which one holds would be a guess.
    EXPECT_FALSE(decodeAiIndexed(R"({"0e984725-c51c-4bf4-9960-e1c80e27aba0":[],"0E984725-C51C-4BF4-9960-E1C80E27ABA0":[]})")
                     .has_value());
    // Unlike a key that is no id, a window without a required field refuses the whole record. The
    // path repeats the key as the file spells it, in lower case.
    auto bad = decodeAiIndexed(R"({"0e984725-c51c-4bf4-9960-e1c80e27aba0":[{"indexId":"i","videoId":"v","startSec":0}]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().field, q("0e984725-c51c-4bf4-9960-e1c80e27aba0[0].durSec"));
}

TEST(ChatTitles, FortyUserPerceivedCharactersAtMost) {
    const QString skinTone = q("\U0001F44D\U0001F3FD");  // one character, four UTF-16 units
    // Forty emoji make 160 UTF-16 units, so a limit counted in units would keep only ten of them.
    QString emoji;
    for (int i = 0; i < 40; ++i) emoji += skinTone;
    // One short of the limit, so the character added next is the fortieth and stands right at the
    // cut.
    const QString letters39(39, QLatin1Char('a'));
    struct Case {
        const char* name;
        QString text;
        QString title;
    };
    // Text is trimmed, cut after forty characters if longer, trimmed at the cut and only then
    // given an ellipsis. With 39 letters and " z" there are 41 characters: the first forty end in
    // a space, the space goes, and 39 letters with the ellipsis remain. The ellipsis is not
    // counted, so 45 letters give forty plus one. Whitespace alone gives an empty title.
    const Case cases[] = {
        {"forty letters stay", QString(40, QLatin1Char('b')), QString(40, QLatin1Char('b'))},
        {"a space before the cut goes", letters39 + q(" z"), letters39 + q("…")},
        {"longer text is cut at forty", QString(45, QLatin1Char('c')), QString(40, QLatin1Char('c')) + q("…")},
        {"whitespace only", q("  \n "), QString()},
        {"trimmed first", q("\n  Cut the intro \t\n"), q("Cut the intro")},
        {"forty emoji with skin tones stay whole", emoji, emoji},
        {"forty-one emoji keep forty whole", emoji + skinTone, emoji + q("…")},
        {"combining accents count once", QString(40, QLatin1Char('e')).replace(q("e"), q("e\u0301")),
         QString(40, QLatin1Char('e')).replace(q("e"), q("e\u0301"))},
        {"a tab at the cut goes", letters39 + q("\tmore"), letters39 + q("…")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatTitle(c.text), c.title);
    }
}

TEST(ShiftTimestamps, WindowTimesBecomeClipTimes) {
    struct Case {
        const char* text;
        double shift;
        const char* expected;
    };
    // Times become seconds, are shifted and written again, with hours once they reach 3600: 59:30
    // is 3570, plus 45 is 3615, so 1:00:15. The shift is rounded, 0.4 to nothing and 0.5 to one
    // second, and a negative one changes nothing. Forms such as 1:2, 10:61, 100:00 or 16:9 are
    // left alone, but 12:30 meant as a time of day is shifted like any other. NaN, infinity and
    // 2^63, one past the largest 64-bit integer, leave the text as it is; converting them to an
    // integer would be undefined.
    const Case cases[] = {
        {"1:05", 60, "2:05"},
        {"59:30", 45, "1:00:15"},
        {"75:30", 10, "1:15:40"},
        {"1:05:30", 30, "1:06:00"},
        {"at 1:05", 0.4, "at 1:05"},
        {"at 1:05", 0.5, "at 1:06"},
        {"at 1:05", -0.5, "at 1:05"},
        {"at 1:05", -5, "at 1:05"},
        {"100:00", 60, "100:00"},
        {"1:2", 60, "1:2"},
        {"10:61", 60, "10:61"},
        {"12:345", 60, "12:345"},
        {"16:9 and 4:3", 60, "16:9 and 4:3"},
        {"from 0:10 to 0:20, meet at 12:30", 90, "from 1:40 to 1:50, meet at 14:00"},
        {"1:00:00:00", 5, "1:00:00:00"},
        {"99:59:59", 1, "100:00:00"},
        {"0:01", std::numeric_limits<double>::quiet_NaN(), "0:01"},
        {"0:01", std::numeric_limits<double>::infinity(), "0:01"},
        {"0:01", 1e300, "0:01"},
        {"0:01", 9223372036854775807.0, "0:01"},
        {"no times here", 30, "no times here"},
        {"😀0:30😀", 30, "😀1:00😀"},
    };
    for (const auto& c : cases) {
        // The text and shift are both named on failure, because several rows share the same text.
        SCOPED_TRACE(std::string(c.text) + " + " + std::to_string(c.shift));
        EXPECT_EQ(shiftTimestamps(q(c.text), c.shift), q(c.expected));
    }
}

}  // namespace
}  // namespace kestrova::assistant
