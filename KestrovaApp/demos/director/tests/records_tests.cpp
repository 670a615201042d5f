/*
 * Checks the director's small records where they cross a boundary: scene drafts and files to and
 * from the engine's types, providers from their raw names, attachments to and from JSON, and
 * engine errors into text for people. Conversions are checked in both directions where both exist,
 * including what is lost on the way, such as padding around a scene's text. The tests share no
 * state, except that the last one changes the process-wide locale and puts it back.
 */
#include "demos/director/chat_attachment.hpp"
#include "demos/director/demo_provider.hpp"
#include "demos/director/demo_scene_draft.hpp"
#include "demos/director/friendly_demo_error.hpp"
#include "demos/director/repo_file_item.hpp"

#include "kestrova/ve_ffi/ffi_error.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>

namespace kestrova::demos {
namespace {

using Texts = std::vector<std::string>;

// Draft texts are plain strings that may be blank, while the engine takes optionals: a text is
// trimmed, and one with nothing left is sent as no value.
TEST(DemoSceneDraftRecord, SendsTrimmedTextsAndCleanInteractions) {
    struct Case {
        const char* name;
        DemoSceneDraft draft;
        std::optional<std::string> feature;
        std::optional<std::string> text;
        Texts interactions;
        std::string kind;
    };
    // The drafts are filled by position: id, kind, feature, text, subtext, voiceover,
    // interactions, duration. Interactions are split at commas, trimmed, and dropped when empty,
    // so "click, ,type ,reveal," leaves click, type and reveal. Trimming covers Unicode spaces
    // too, as the no-break space and em space around "x" show, but the kind is not trimmed.
    const Case cases[] = {
        {"blank feature, padded text", {1, "screen", "   ", " two words ", "", "", "", 3.5}, std::nullopt,
         "two words", {}, "screen"},
        {"line breaks and tabs are white space", {1, "title", "\n\tNew\n", "\u00A0x\u2003", "", "", "", 1}, "New", "x", {},
         "title"},
        {"interactions with gaps", {1, "cta", "", "", "", "", "click, ,type ,reveal,", 1}, std::nullopt, std::nullopt,
         {"click", "type", "reveal"}, "cta"},
        {"interactions of commas and spaces", {1, "cta", "", "", "", "", " , ,, ", 1}, std::nullopt, std::nullopt, {},
         "cta"},
        {"kind sent unchanged", {1, " screen", "", "", "", "", "", 1}, std::nullopt, std::nullopt, {}, " screen"},
    };
    for (const Case& c : cases) {
        const auto sent = c.draft.ffi();
        EXPECT_EQ(sent.id, c.draft.id) << c.name;
        EXPECT_EQ(sent.kind, c.kind) << c.name;
        EXPECT_EQ(sent.feature, c.feature) << c.name;
        EXPECT_EQ(sent.text, c.text) << c.name;
        // No draft in the table has a subtext or voiceover, so both must be absent rather than
        // empty strings.
        EXPECT_EQ(sent.subtext, std::nullopt) << c.name;
        EXPECT_EQ(sent.voiceover, std::nullopt) << c.name;
        EXPECT_EQ(sent.interactions, c.interactions) << c.name;
        EXPECT_EQ(sent.duration_secs, c.draft.duration) << c.name;
    }
}

// Reading keeps the padding of " Search ", turns absent texts into empty strings and joins the
// interactions with ", ". Sending trims, so the feature goes back as "Search"; the interactions
// and the duration return as they came.
TEST(DemoSceneDraftRecord, ShowsEngineScenesAsTheyCameAndSendsThemBackUnchanged) {
    ve_ffi::FfiDemoScene scene;
    scene.id = 7;
    scene.kind = "screen";
    scene.feature = " Search ";
    scene.voiceover = "Find anything";
    scene.interactions = {"type", "click"};
    // A value with no short decimal form: rounding it to the shown 4.1 anywhere on the way would
    // fail the comparisons below.
    scene.duration_secs = 4.099999904632568;
    const auto draft = DemoSceneDraft::fromFfi(scene);
    EXPECT_EQ(draft, (DemoSceneDraft{7, "screen", " Search ", "", "", "Find anything", "type, click", 4.099999904632568}));
    const auto back = draft.ffi();
    EXPECT_EQ(back.interactions, (Texts{"type", "click"}));
    EXPECT_EQ(back.feature, std::optional<std::string>("Search"));
    EXPECT_EQ(back.text, std::nullopt);
    EXPECT_EQ(back.duration_secs, 4.099999904632568);
}

// The name is what follows the last slash, so "README.md" is its own name and "a/b/" has an empty
// one.
TEST(RepoFileItemRecord, NamesFilesAndStartsSelectedAsSuggested) {
    struct Case {
        const char* rel;
        bool suggested;
        const char* name;
    };
    for (const Case& c : {Case{"src/app/page.tsx", true, "page.tsx"}, Case{"README.md", false, "README.md"},
                          Case{"a/b/", false, ""}}) {
        const auto item = RepoFileItem::fromFfi(ve_ffi::FfiRepoFile{c.rel, 1234, c.suggested});
        EXPECT_EQ(item.name(), QString::fromUtf8(c.name)) << c.rel;
        EXPECT_EQ(item.selected, c.suggested) << c.rel;
        EXPECT_EQ(item.bytes, 1234u);
        EXPECT_FALSE(item.id.isNull());
    }
    // The same engine file is read twice, so the fresh id is the one thing that can tell the two
    // items apart.
    const ve_ffi::FfiRepoFile file{"src/a.tsx", 1, true};
    const auto first = RepoFileItem::fromFfi(file);
    const auto second = RepoFileItem::fromFfi(file);
    EXPECT_NE(first.id, second.id) << "every listing makes new ids";
    EXPECT_NE(first, second) << "equality compares every field, the id too";
    auto copy = first;
    EXPECT_EQ(copy, first);
    // The copy keeps the id, which shows that the selection alone is enough to make two items
    // unequal.
    copy.selected = !copy.selected;
    EXPECT_NE(copy, first);
}

TEST(DemoProviderRecord, ReadsOnlyItsExactRawValues) {
    for (const char* raw : {"gemini", "kimi", "glm"}) {
        const auto p = DemoProvider::fromRaw(QString::fromUtf8(raw));
        ASSERT_TRUE(p.has_value()) << raw;
        EXPECT_EQ(p->raw(), QString::fromUtf8(raw));
    }
    // Neither case nor padding is forgiven: "Gemini" and " glm" give no provider, and neither does
    // an empty name.
    for (const char* raw : {"Gemini", "", " glm", "openai"}) EXPECT_FALSE(DemoProvider::fromRaw(QString::fromUtf8(raw))) << raw;
    // The order of the list is part of the contract, and a default-made provider equals its first
    // entry.
    const auto all = DemoProvider::all();
    EXPECT_EQ(all[0].raw(), "gemini");
    EXPECT_EQ(all[1].raw(), "kimi");
    EXPECT_EQ(all[2].raw(), "glm");
    EXPECT_EQ(DemoProvider{}.raw(), "gemini");
}

TEST(ChatAttachmentJson, WritesTheStoredFormExactly) {
    // The lower-case id must be written in upper case, with the keys in this order and no spaces
    // between them; the text is compared byte for byte.
    const ChatAttachment a{QUuid::fromString(QStringLiteral("0e984725-c51c-4bf4-9960-e1c80e27aba0")),
                           ChatAttachment::Kind::repository, "/home/u/app", "app"};
    EXPECT_EQ(a.toJson().toStdString(),
              R"({"id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","kind":"repository","path":"/home/u/app","name":"app"})");
    const ChatAttachment quoted{QUuid::fromString(QStringLiteral("0e984725-c51c-4bf4-9960-e1c80e27aba0")),
                                ChatAttachment::Kind::image, "/tmp/a \"b\"\\c.png", "é\n"};
    EXPECT_EQ(quoted.toJson().toStdString(),
              "{\"id\":\"0E984725-C51C-4BF4-9960-E1C80E27ABA0\",\"kind\":\"image\",\"path\":\"/tmp/a \\\"b\\\"\\\\c.png\","
              "\"name\":\"\xC3\xA9\\n\"}");
    const auto back = chatAttachmentFromJson(quoted.toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, quoted);
}

TEST(ChatAttachmentJson, ReadsEitherCaseAndRefusesWhatIsNotTheForm) {
    const ChatAttachment expected{QUuid::fromString(QStringLiteral("0e984725-c51c-4bf4-9960-e1c80e27aba0")),
                                  ChatAttachment::Kind::repository, "/home/u/app", "app"};
    struct Case {
        const char* json;
        const char* error;  // null: reads back as `expected`
    };
    // Key order, extra keys and the case of the id do not matter. The id must have its hyphens and
    // no braces, which is stricter than QUuid::fromString, as that accepts the braced form. Each
    // refusal names the key at fault, and a wrong type is told apart from a missing key.
    const Case cases[] = {
        {R"({"id":"0e984725-c51c-4bf4-9960-e1c80e27aba0","kind":"repository","path":"/home/u/app","name":"app"})", nullptr},
        {R"({"name":"app","extra":[1],"path":"/home/u/app","kind":"repository","id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0"})",
         nullptr},
        {R"({"id":"0e984725-c51c-4bf4-9960-e1c80e27aba0","kind":"repository","path":"/home/u/app"})",
         "attachment: missing key \"name\""},
        {R"({"id":"0e984725-c51c-4bf4-9960-e1c80e27aba0","kind":"video","path":"/home/u/app","name":"app"})",
         "attachment: \"kind\" must be repository or image"},
        {R"({"id":"{0e984725-c51c-4bf4-9960-e1c80e27aba0}","kind":"repository","path":"/home/u/app","name":"app"})",
         "attachment: \"id\" is not a UUID"},
        {R"({"id":"0e984725c51c4bf49960e1c80e27aba0","kind":"repository","path":"/home/u/app","name":"app"})",
         "attachment: \"id\" is not a UUID"},
        {R"({"id":"0e984725-c51c-4bf4-9960-e1c80e27aba0","kind":"repository","path":7,"name":"app"})",
         "attachment: \"path\" must be a string"},
        {R"(["not an object"])", "attachment: not a JSON object"},
    };
    for (const Case& c : cases) {
        const auto read = chatAttachmentFromJson(QByteArray(c.json));
        if (c.error == nullptr) {
            // The message after << is evaluated on failure alone, so error() is not asked for
            // while a value is present.
            ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message.toStdString();
            EXPECT_EQ(*read, expected) << c.json;
        } else {
            ASSERT_FALSE(read.has_value()) << c.json;
            EXPECT_EQ(read.error().message.toStdString(), c.error) << c.json;
        }
    }
    const auto broken = chatAttachmentFromJson(QByteArray("{\"id\":"));
    ASSERT_FALSE(broken.has_value());
    // Only the start is compared, which leaves the rest of the message free to carry details of
    // the parse failure.
    EXPECT_TRUE(broken.error().message.startsWith("attachment: not valid JSON"));
}

TEST(FriendlyDemoError, WordsEachKindOfFailure) {
    const QString rejected = "Kestrova AI rejected this login session. Sign out in Settings, sign in again, then retry the demo.";
    const QString busy = "Kestrova AI is busy right now. Wait a moment and tap Retry.";
    const QString tooLong = "Kestrova AI took too long on this one. Tap Retry to finish it.";
    const QString signIn = "Sign in to Kestrova before creating a demo.";
    const QString generic = "Kestrova AI couldn't finish that. Tap Retry.";
    struct Case {
        QString description;
        QString text;
    };
    // Order matters when several kinds fit: the text with both 401 and "timed out" is a rejected
    // login, not a timeout. Matching looks inside the text and ignores case, so the Io("...")
    // wrapper of a description does no harm. Unknown and empty descriptions get the generic text.
    const Case cases[] = {
        {QString::fromStdString(ve_ffi::FfiError::Io("Capacity temporarily exceeded").description()), busy},
        {QString::fromStdString(ve_ffi::FfiError::Io("Sign in to use AI — open Settings and choose Sign in.").description()),
         signIn},
        {"request timed out", tooLong},
        {"HTTP 401 UNAUTHORIZED ... timed out", rejected},
        {"Kimi API error 403 Forbidden: {}", rejected},
        {"Io(\"Kimi API error 429 Too Many Requests: {}\")", busy},
        {"Timed Out", tooLong},
        {"boom", generic},
        {"", generic},
    };
    for (const Case& c : cases) EXPECT_EQ(friendlyDemoError(c.description), c.text) << c.description.toStdString();
}

// Turkish rules lower "I" to a dotless letter, so case handling that follows the locale could fail
// to find "unauthorized" in "UNAUTHORIZED". Both inputs contain an "I" for that reason.
TEST(FriendlyDemoError, IgnoresCaseTheSameUnderATurkishLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // Where the Turkish locale is not installed the checks still run, under "C", and then prove
    // only the plain case.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(friendlyDemoError("UNAUTHORIZED"),
              "Kestrova AI rejected this login session. Sign out in Settings, sign in again, then retry the demo.");
    EXPECT_EQ(friendlyDemoError("SIGN IN FIRST"), "Sign in to Kestrova before creating a demo.");
    // The locale belongs to the whole process. The checks above are EXPECTs, which do not leave
    // the test, so this line is reached when they fail.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace kestrova::demos
