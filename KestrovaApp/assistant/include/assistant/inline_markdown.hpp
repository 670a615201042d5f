#pragma once
// The assistant's Markdown replies as Qt rich text, inline syntax only. The text
// is outside input, so markup in it is never rendered: "&", "<", ">" and '"' are
// escaped first. Then **strong** and __strong__, *emphasis* and _emphasis_,
// `code`, ~~strike~~ and [text](address) (in `linkColor`) are drawn; a backslash
// keeps the next punctuation character literal. Block syntax ("# ", "- ", "1. ",
// "> ") stays as typed, and every space and line break is kept. Any thread.
#include <QString>

namespace kestrova::assistant {

class InlineMarkdown {
public:
    // The colour of links: a light blue that reads on the dark reply card.
    static constexpr const char* linkColor = "#8AB4F8";

    // The rich text of `source`: one element whose white space is preserved.
    // Nesting deeper than a reader could follow is drawn as typed from there on.
    static QString toRichText(const QString& source);
    // The same text without any formatting, escaped and with its line breaks kept.
    static QString plainRichText(const QString& source);
};

}  // namespace kestrova::assistant
