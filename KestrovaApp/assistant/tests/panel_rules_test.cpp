// The chat panel's rules that need no engine: failure texts, links, history
// headings and groups, titles, when the composer can send, and reply rendering.
#include "assistant/chat_message_list.hpp"
#include "assistant/composer_rules.hpp"
#include "assistant/friendly_ai_error.hpp"
#include "assistant/header_title.hpp"
#include "assistant/history_groups.hpp"
#include "assistant/inline_markdown.hpp"
#include "assistant/link_detector.hpp"

#include <gtest/gtest.h>

namespace kestrova::assistant {
namespace panel_rules_tests {

// Decodes UTF-8, so the three bytes \xE2\x80\x94 become one dash character. A hex escape takes in
// as many hex digits as follow it: "\x99t" ends properly because t is not one, while a letter from
// a to f there would be swallowed.
QString u(const char* text) { return QString::fromUtf8(text); }

TEST(FriendlyAIError, MapsTheEngineMessageToOneOfFourTexts) {
    struct Case {
        const char* description;
        const char* shown;
    };
    // The expected texts are compared whole, so a change of wording in friendlyAIError must be
    // made in these rows too. A description that matches no row of the mapping still gets a text,
    // never an empty one: "boom" shows the general failure line.
    const Case cases[] = {
        {"Io(\"Sign in to use AI \xE2\x80\x94 open Settings and choose Sign in.\")",
         "Your session expired \xE2\x80\x94 open Settings and sign in again."},
        {"Io(\"Your session expired. Open Settings and sign in again.\")",
         "Your session expired \xE2\x80\x94 open Settings and sign in again."},
        {"Io(\"Kimi API error 429 Too Many Requests\")", "The AI is busy right now. Give it a moment and try again."},
        {"Io(\"Kimi request failed: error sending request (or timed out)\")",
         "Couldn\xE2\x80\x99t reach the assistant \xE2\x80\x94 check your connection and try again."},
        {"Io(\"dns error\")", "Couldn\xE2\x80\x99t reach the assistant \xE2\x80\x94 check your connection and try again."},
        {"boom", "Something went wrong while running that. Try rephrasing or try again."},
        // Case-sensitive, as the rows are written: these match nothing.
        {"sign in please", "Something went wrong while running that. Try rephrasing or try again."},
        {"DNS failure", "Something went wrong while running that. Try rephrasing or try again."},
        // The first row wins over a later one.
        {"429: token expired", "Your session expired \xE2\x80\x94 open Settings and sign in again."},
    };
    for (const Case& c : cases) EXPECT_EQ(friendlyAIError(u(c.description)), u(c.shown)) << c.description;
}

TEST(LinkDetection, OnlyAWebAddressFirstCounts) {
    struct Case {
        const char* text;
        const char* url;  // firstURL, empty for none
    };
    const Case cases[] = {
        {"see https://x.io", "https://x.io"},
        {"see https://x.io.", "https://x.io"},
        {"(https://x.io/a_(b)) then", "https://x.io/a_(b)"},
        {"HTTP://Example.com/Path?q=1", "http://example.com/Path?q=1"},
        {"www.x.com please", "http://www.x.com"},
        {"try x.io/pricing, thanks", "http://x.io/pricing"},
        {"our site is acme.com.", "http://acme.com"},
        {"mail a@b.c then https://x.io", ""},
        {"ftp://files.x.io then https://x.io", ""},
        {"mailto:me@x.io https://x.io", ""},
        {"javascript:alert(1) https://x.io", "https://x.io"},
        {"a file.txt and notes.md, main.py", ""},
        {"the shop at acme.co.uk/sale", "http://acme.co.uk/sale"},
        {"version 1.2.3 shipped", ""},
        {"cut the first 3 seconds", ""},
        {"", ""},
        {"https://", ""},
    };
    for (const Case& c : cases) {
        const auto found = firstURL(u(c.text));
        // No link becomes a null QString, which Qt's == treats as equal to the empty string in the
        // row.
        EXPECT_EQ(found ? found->toString() : QString(), u(c.url)) << c.text;
    }
}

TEST(LinkDetection, AnEmailAddressIsALinkOfItsOwnKind) {
    const auto link = LinkDetector::first(u("write to ann@studio.example"));
    // Stops the test here when nothing was found, since the lines below dereference the optional.
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->url.scheme(), u("mailto"));
    // The start is an index into the text: "write to " takes up 0 to 8, so the address begins at
    // 9.
    EXPECT_EQ(link->start, 9);
    EXPECT_FALSE(isWebAddress(link->url));
}

TEST(HistoryHeadings, FollowTheAgeInSeconds) {
    struct Case {
        double age;
        const char* heading;
    };
    const Case cases[] = {
        {-30, "Just now"},          {0, "Just now"},           {59, "Just now"},          {59.99, "Just now"},
        {60, "1 minutes ago"},      {3599, "59 minutes ago"}, {3600, "1 hours ago"},     {86399, "23 hours ago"},
        {86400, "Yesterday"},       {172799, "Yesterday"},    {172800, "2 days ago"},    {900000, "10 days ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(historyHeading(c.age), u(c.heading)) << c.age;
}

// Every call makes a new id, so two chats with the same title still differ. The time is in whole
// seconds since the epoch, UTC, to match the fixed clock of the grouping test.
Chat savedChat(const char* title, qint64 updated) {
    Chat c;
    c.id = QUuid::createUuid();
    c.title = u(title);
    c.updated = QDateTime::fromSecsSinceEpoch(updated, Qt::UTC);
    return c;
}

// Flattens the groups into one list, each heading in square brackets before its chats' titles. One
// comparison then checks the headings, their order, which chats are in each group and the order
// within it.
QStringList titlesOf(const QList<HistoryGroup>& groups) {
    QStringList out;
    for (const auto& g : groups) {
        out << QLatin1Char('[') + g.heading + QLatin1Char(']');
        for (const auto& c : g.chats) out << c.title;
    }
    return out;
}

TEST(HistoryGroups, SearchOrderAndGrouping) {
    const qint64 now = 1'800'000'000;
    // The open chat is left out of the history in every row, even when the search is its own
    // title. It must be the same object as in the list below, because it is recognised by its id.
    const Chat open = savedChat("Open one", now);
    const QList<Chat> chats{savedChat("Beach CUT", now - 30),  savedChat("intro titles", now - 7200),
                            savedChat("", now - 10),          savedChat("Color pass", now - 200000),
                            open,                             savedChat("second beach", now - 7200),
                            savedChat("Beach music", now - 90000)};
    struct Case {
        const char* search;
        QStringList shown;
    };
    // The newest chat comes first, and the two aged 7200 seconds keep the order they have in the
    // list. The search is trimmed, no-break space included, ignores case and matches within the
    // title: "BEACH c" finds only "Beach CUT", so the inner space counts. The stored title is what
    // is searched, so "untitled chat" does not find the chat whose title is empty. A blank search
    // shows everything but the open chat.
    const Case cases[] = {
        {"", {"[Just now]", "", "Beach CUT", "[2 hours ago]", "intro titles", "second beach", "[Yesterday]",
              "Beach music", "[2 days ago]", "Color pass"}},
        {" \t beach\u00A0", {"[Just now]", "Beach CUT", "[2 hours ago]", "second beach", "[Yesterday]", "Beach music"}},
        {"BEACH c", {"[Just now]", "Beach CUT"}},
        {"untitled chat", {}},
        {"open one", {}},
        {"   ", {"[Just now]", "", "Beach CUT", "[2 hours ago]", "intro titles", "second beach", "[Yesterday]",
                 "Beach music", "[2 days ago]", "Color pass"}},
    };
    for (const Case& c : cases) {
        // The clock is passed in, so the ages, and with them the headings, are the same on every
        // run.
        const auto groups = historyGroups(chats, open.id, u(c.search), QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
        EXPECT_EQ(titlesOf(groups), c.shown) << c.search;
    }
}

TEST(HistoryRows, LongTitlesAreCutInUserPerceivedCharacters) {
    const QString family = u("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // one grapheme
    struct Case {
        QString title;
        QString shown;
    };
    // Up to 38 characters stay whole; from 39 on, the first 35 are kept and an ellipsis added, 36
    // in all. The family emoji is eight UTF-16 units, so 38 of them are 304 units and must still
    // not be cut. Counting units or code points would shorten that row or split an emoji at a
    // joiner.
    const Case cases[] = {
        {QString(38, QLatin1Char('a')), QString(38, QLatin1Char('a'))},
        {QString(39, QLatin1Char('a')), QString(35, QLatin1Char('a')) + QChar(0x2026)},
        {family.repeated(38), family.repeated(38)},
        {family.repeated(39), family.repeated(35) + QChar(0x2026)},
        {u("e\xCC\x81").repeated(39), u("e\xCC\x81").repeated(35) + QChar(0x2026)},
        {QString(), u("Untitled chat")},
    };
    for (const Case& c : cases) EXPECT_EQ(historyRowTitle(c.title), c.shown) << c.title.toStdString();
}

// Only the id, role and text are set. Attachments, consent, retry and highlights stay at their
// defaults until a test fills them in.
ChatMsg said(ChatRole role, const char* text) {
    ChatMsg m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = u(text);
    return m;
}

TEST(HeaderTitle, FirstRuleThatAppliesWins) {
    Chat titled = savedChat("Stored title", 0);
    Chat untitled = savedChat("", 0);
    const QList<Chat> chats{titled, untitled};
    // The assistant speaks first and the user twice, so a title taken from the first message of
    // any role, or from the last one, would show up as wrong.
    const QList<ChatMsg> conversation{said(ChatRole::assistant, "hi"), said(ChatRole::user, "  Trim the intro  "),
                                      said(ChatRole::user, "later")};
    struct Case {
        bool listOpen;
        std::optional<QUuid> current;
        QList<ChatMsg> messages;
        const char* title;
    };
    // The order is: an open list, the current chat's stored title, the first user message trimmed,
    // then "New Chat". An empty stored title and an id that is not among the chats both fall
    // through to the message.
    const Case cases[] = {
        {true, titled.id, conversation, "Chats"},
        {true, std::nullopt, {}, "Chats"},
        {false, titled.id, conversation, "Stored title"},
        {false, untitled.id, conversation, "Trim the intro"},
        {false, QUuid::createUuid(), conversation, "Trim the intro"},
        {false, std::nullopt, {said(ChatRole::assistant, "only me")}, "New Chat"},
        {false, std::nullopt, {}, "New Chat"},
    };
    for (const Case& c : cases) EXPECT_EQ(headerTitle(c.listOpen, c.current, chats, c.messages), u(c.title)) << c.title;
}

// Only the kind differs between the rows; the path and name are fixed fillers.
demos::ChatAttachment attached(demos::ChatAttachment::Kind kind) {
    return demos::ChatAttachment{QUuid::createUuid(), kind, u("/p"), u("p")};
}

TEST(Composer, SendingAndPlaceholder) {
    using Kind = demos::ChatAttachment::Kind;
    struct Case {
        bool sending;
        const char* input;
        QList<demos::ChatAttachment> attachments;
        bool canSend;
        const char* placeholder;
    };
    // A repository is enough to send with no text, an image is not, and input of whitespace alone
    // counts as empty. While a message is being sent nothing else can go, whatever the input
    // holds. The placeholder depends on the attachments alone: it still asks for a demo during
    // sending, and a repository counts in second place as well.
    const Case cases[] = {
        {false, "", {attached(Kind::repository)}, true, "Describe the demo you want\xE2\x80\xA6"},
        {false, "", {attached(Kind::image)}, false, "Ask the assistant\xE2\x80\xA6"},
        {false, " \n\t ", {}, false, "Ask the assistant\xE2\x80\xA6"},
        {false, " cut ", {}, true, "Ask the assistant\xE2\x80\xA6"},
        {true, "cut", {attached(Kind::repository)}, false, "Describe the demo you want\xE2\x80\xA6"},
        {false, "", {attached(Kind::image), attached(Kind::repository)}, true, "Describe the demo you want\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canSendChat(c.sending, u(c.input), c.attachments), c.canSend) << c.input;
        EXPECT_EQ(composerPlaceholder(c.attachments), u(c.placeholder));
    }
}

// Checks the wrapper that toRichText and plainRichText put round their result and returns what is
// inside; the 7 is the length of "</span>". EXPECT is used because ASSERT cannot be used in a
// function that returns a value.
QString body(const QString& rich) {
    const QString open = u("<span style=\"white-space:pre-wrap\">");
    EXPECT_TRUE(rich.startsWith(open)) << rich.toStdString();
    EXPECT_TRUE(rich.endsWith(u("</span>"))) << rich.toStdString();
    return rich.mid(open.size(), rich.size() - open.size() - 7);
}

TEST(InlineMarkdown, InlineSyntaxOnlyAndMarkupEscaped) {
    struct Case {
        const char* source;
        const char* rich;
    };
    // Block marks such as #, - and > are kept as text and a newline becomes <br/>. A quote in a
    // link target is written as &quot; so that it cannot end the href attribute. Underscores
    // inside a word are not emphasis but asterisks are: 2*3*4 gives an italic 3. Markers that are
    // never closed, or have a space on the inner side, stay as typed, and nothing inside backticks
    // is formatted.
    const Case cases[] = {
        {"**b** and `c`", "<b>b</b> and <code>c</code>"},
        {"*i* _j_ ~~s~~ __k__", "<i>i</i> <i>j</i> <s>s</s> <b>k</b>"},
        {"# h\n- i\n1. n\n> q", "# h<br/>- i<br/>1. n<br/>&gt; q"},
        {"a\n\nb", "a<br/><br/>b"},
        {"<img src=file:///etc/hostname>", "&lt;img src=file:///etc/hostname&gt;"},
        {"[x](file:///etc) [y](https://x.io/a?b=1&c=2)",
         "<a href=\"file:///etc\" style=\"color:#8AB4F8\">x</a> "
         "<a href=\"https://x.io/a?b=1&amp;c=2\" style=\"color:#8AB4F8\">y</a>"},
        {"[q](\"onclick=x)", "<a href=\"&quot;onclick=x\" style=\"color:#8AB4F8\">q</a>"},
        {"`**not bold** <b>`", "<code>**not bold** &lt;b&gt;</code>"},
        {"snake_case_name and 2*3*4", "snake_case_name and 2<i>3</i>4"},
        {"* not a list item *", "* not a list item *"},
        {"**unclosed and `open", "**unclosed and `open"},
        {"\\*kept\\* & \"q\"", "*kept* &amp; &quot;q&quot;"},
        {"**bold with *italic* inside**", "<b>bold with <i>italic</i> inside</b>"},
        {"[**b**](https://x.io)", "<a href=\"https://x.io\" style=\"color:#8AB4F8\"><b>b</b></a>"},
        {"two  spaces", "two  spaces"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(body(InlineMarkdown::toRichText(u(c.source))), u(c.rich)) << c.source;
}

TEST(InlineMarkdown, DeepNestingIsDrawnAsTyped) {
    // Forty links nested in each other around a single x.
    const QString deep = u("[").repeated(40) + u("x") + u("](https://x.io)").repeated(40);
    const QString rich = InlineMarkdown::toRichText(deep);
    // An upper limit, not an exact count: 16 levels at most may become links, and the text within
    // must survive.
    EXPECT_LE(rich.count(u("<a ")), 16);
    EXPECT_TRUE(rich.contains(u("x")));
    // plainRichText uses the same wrapper, escaping and line breaks but leaves Markdown marks
    // alone.
    EXPECT_EQ(body(InlineMarkdown::plainRichText(u("**a**\n<b>"))), u("**a**<br/>&lt;b&gt;"));
}

TEST(MessageListRoles, RichTextFollowsEachMessagesTextAndTheCardsTheirRecords) {
    ChatMessageList list;
    ChatMsg reply = said(ChatRole::assistant, "**one**");
    ChatMsg failed = said(ChatRole::error, "failed");
    failed.retry = RetryAnalyze{u("m"), u("c"), std::nullopt};
    ChatMsg offer = said(ChatRole::assistant, "Analyze?");
    offer.consent = IndexConsent{};
    offer.consent->affordable = true;
    list.setMessages({reply, failed, offer});
    // Reads a row the way a view does, through data(). The list is captured by reference, so calls
    // after replace() see the new content.
    auto role = [&](int row, ChatMessageList::Role r) { return list.data(list.index(row), r); };
    EXPECT_EQ(body(role(0, ChatMessageList::richTextRole).toString()), u("<b>one</b>"));
    // The local message is changed and handed over again with replace(). Rich text kept from the
    // earlier "**one**" would fail the next check.
    reply.text = u("`two` <i>");
    list.replace(0, reply);
    EXPECT_EQ(body(role(0, ChatMessageList::richTextRole).toString()), u("<code>two</code> &lt;i&gt;"));
    EXPECT_TRUE(role(1, ChatMessageList::hasRetryRole).toBool());
    EXPECT_FALSE(role(0, ChatMessageList::hasRetryRole).toBool());
    EXPECT_TRUE(role(2, ChatMessageList::consentOpenRole).toBool());
    EXPECT_TRUE(role(2, ChatMessageList::consentAffordableRole).toBool());
    // A resolved consent closes the card, though the consent record is still there.
    offer.consent->resolved = true;
    list.replace(2, offer);
    EXPECT_FALSE(role(2, ChatMessageList::consentOpenRole).toBool());
    // Highlights are shown only with the media item they came from.
    offer.highlights = QList<HighlightMoment>{};
    list.replace(2, offer);
    EXPECT_FALSE(role(2, ChatMessageList::highlightsShownRole).toBool());
    // The highlight list is still empty here, so the role depends on the list and the media id
    // being present, not on how many moments there are.
    offer.highlightMediaId = u("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    list.replace(2, offer);
    EXPECT_TRUE(role(2, ChatMessageList::highlightsShownRole).toBool());
}

}  // namespace panel_rules_tests
}  // namespace kestrova::assistant
