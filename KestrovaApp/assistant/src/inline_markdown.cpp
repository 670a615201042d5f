/*
 * Converts a small set of inline Markdown (code spans, links, bold, italic and strikethrough) to
 * Qt rich text. The source is HTML-escaped first, then scanned from left to right, with the
 * contents of links and emphasis rendered by recursion over a sub-range of the same string. Each
 * rule either appends its output and moves the index past the construct, or returns false with
 * both untouched, and the scanner then copies the marker as typed. The plain variant skips the
 * rules and handles just escaping and line breaks.
 */
#include "assistant/inline_markdown.hpp"

namespace kestrova::assistant {
namespace {

// Bounds the recursion for deeply nested markers. From this depth on, markers are copied as text,
// while backslash escapes and line breaks still work.
constexpr int maxDepth = 16;

// Goes character by character, so the "&" of an entity just written is not escaped a second time.
QString escaped(const QString& source) {
    QString out;
    out.reserve(source.size() + source.size() / 8);
    for (const QChar c : source) {
        switch (c.unicode()) {
            case '&': out += QLatin1String("&amp;"); break;
            case '<': out += QLatin1String("&lt;"); break;
            case '>': out += QLatin1String("&gt;"); break;
            case '"': out += QLatin1String("&quot;"); break;
            default: out += c;
        }
    }
    return out;
}

// Without pre-wrap, rich text would collapse runs of spaces from the source into one.
QString wrapped(const QString& body) {
    return QLatin1String("<span style=\"white-space:pre-wrap\">") + body + QLatin1String("</span>");
}

// Symbols are included because Unicode does not class characters such as "~", "`" and "+" as
// punctuation, and they too can follow a backslash.
bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

// Renders the escaped text `s` (line breaks included). Escaping leaves every
// Markdown marker in place, and no marker can form an entity, so the inline rules
// run on the escaped text.
class Renderer {
public:
    explicit Renderer(const QString& s) : s_(s) {}

    QString render(qsizetype from, qsizetype to, int depth) {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = s_.at(i);
            // A typed "\<" arrives here as a backslash followed by an entity. Dropping the
            // backslash and copying the "&" leaves that entity whole.
            if (c == QLatin1Char('\\') && i + 1 < to && isPunctuation(s_.at(i + 1))) {
                out += s_.at(i + 1);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('\n')) {
                out += QLatin1String("<br/>");
                ++i;
                continue;
            }
            if (depth < maxDepth) {
                if (c == QLatin1Char('`') && code(i, to, out)) continue;
                if (c == QLatin1Char('[') && link(i, to, depth, out)) continue;
                if ((c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) &&
                    emphasis(i, to, depth, out)) {
                    continue;
                }
            }
            // A run of one marker character that opened nothing stays as typed.
            qsizetype j = i + 1;
            // The run must be copied as a unit. In "``a`" the two backticks find no partner;
            // copied singly, the second would pair with the last and turn "a" into code.
            if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~') || c == QLatin1Char('`')) {
                while (j < to && s_.at(j) == c) ++j;
            }
            out += QStringView(s_).mid(i, j - i);
            i = j;
        }
        return out;
    }

private:
    // Stops at `to`, so a run at the end of a nested range does not count markers that belong to
    // the enclosing construct.
    qsizetype runLength(qsizetype i, qsizetype to, QChar c) const {
        qsizetype j = i;
        while (j < to && s_.at(j) == c) ++j;
        return j - i;
    }

    // A span closes at the next backtick run of the same length, so "``a`b``" is code holding
    // "a`b". The body is copied without the inline rules, and backslashes in it stay.
    bool code(qsizetype& i, qsizetype to, QString& out) {
        const qsizetype ticks = runLength(i, to, QLatin1Char('`'));
        for (qsizetype j = i + ticks; j < to;) {
            if (s_.at(j) != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype run = runLength(j, to, QLatin1Char('`'));
            if (run == ticks) {
                QString body = s_.mid(i + ticks, j - i - ticks);
                body.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
                out += QLatin1String("<code>") + body + QLatin1String("</code>");
                i = j + run;
                return true;
            }
            j += run;
        }
        return false;
    }

    bool link(qsizetype& i, qsizetype to, int depth, QString& out) {
        // [text](address): the text has no line break, the address no white space.
        qsizetype close = -1;
        // Counts nested brackets: in "[a[b]](x)" the first "]" only brings the count back to 0,
        // and the second closes the text "a[b]".
        int open = 0;
        for (qsizetype j = i + 1; j < to; ++j) {
            const QChar c = s_.at(j);
            if (c == QLatin1Char('\n')) return false;
            // Steps over the escaped character, so "\]" does not end the link text.
            if (c == QLatin1Char('\\')) {
                ++j;
                continue;
            }
            if (c == QLatin1Char('[')) ++open;
            if (c == QLatin1Char(']')) {
                if (open == 0) {
                    close = j;
                    break;
                }
                --open;
            }
        }
        // The range test has to come before the look at the next character. Empty link text makes
        // no link, and the check below says the same of an empty address.
        if (close < 0 || close + 1 >= to || s_.at(close + 1) != QLatin1Char('(') || close == i + 1) return false;
        qsizetype end = close + 2;
        while (end < to && s_.at(end) != QLatin1Char(')') && !s_.at(end).isSpace()) ++end;
        if (end >= to || s_.at(end) != QLatin1Char(')') || end == close + 2) return false;
        // Taken from the escaped text, so a double quote in the address is already an entity and
        // cannot end the href attribute.
        const QString address = s_.mid(close + 2, end - close - 2);
        // Rich text draws links in the application palette's link colour, whatever the
        // field's own palette says, and that reads dark on the dark reply card: the
        // link carries its colour itself.
        out += QLatin1String("<a href=\"") + address + QLatin1String("\" style=\"color:") +
               QLatin1String(InlineMarkdown::linkColor) + QLatin1String("\">") + render(i + 1, close, depth + 1) +
               QLatin1String("</a>");
        i = end + 1;
        return true;
    }

    bool emphasis(qsizetype& i, qsizetype to, int depth, QString& out) {
        const QChar c = s_.at(i);
        const qsizetype run = runLength(i, to, c);
        // Bold is tried before italic. For "**a*" no run of two closes it, so width 1 is tried
        // from the second star and gives an italic "*a".
        qsizetype width = c == QLatin1Char('~') ? 2 : std::min<qsizetype>(run, 2);
        if (c == QLatin1Char('~') && run != 2) return false;
        for (; width >= 1; --width) {
            const qsizetype inner = i + width;
            // A marker followed by white space opens nothing, which leaves "2 * 3" as typed.
            if (inner >= to || s_.at(inner).isSpace()) continue;
            // "_" inside a word (snake_case) is a letter of it, not a marker.
            if (c == QLatin1Char('_') && i > 0 && s_.at(i - 1).isLetterOrNumber()) return false;
            const qsizetype closing = findCloser(inner, to, c, width);
            if (closing < 0) continue;
            const char* tag = c == QLatin1Char('~') ? "s" : (width == 2 ? "b" : "i");
            out += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>') + render(inner, closing, depth + 1) +
                   QLatin1String("</") + QLatin1String(tag) + QLatin1Char('>');
            i = closing + width;
            return true;
        }
        return false;
    }

    // The first run of exactly `width` markers after `from` that can close: not
    // after white space, and for "_" not followed by a letter or digit.
    qsizetype findCloser(qsizetype from, qsizetype to, QChar c, qsizetype width) const {
        for (qsizetype j = from; j < to;) {
            const QChar here = s_.at(j);
            if (here == QLatin1Char('\\')) {
                // May step past `to` when the backslash is last in the range; the loop condition
                // then ends the search.
                j += 2;
                continue;
            }
            if (here == QLatin1Char('`')) {
                // Markers inside a code span belong to the code.
                const qsizetype ticks = runLength(j, to, here);
                qsizetype k = j + ticks;
                while (k < to && !(s_.at(k) == here && runLength(k, to, here) == ticks)) ++k;
                // If the backtick run has no partner it is plain text, so the search resumes right
                // after it and markers there can still close.
                j = k < to ? k + ticks : j + ticks;
                continue;
            }
            if (here != c) {
                ++j;
                continue;
            }
            const qsizetype run = runLength(j, to, c);
            // `from` lies at least one marker after the start of the string, so j - 1 is a valid
            // index.
            const bool afterSpace = s_.at(j - 1).isSpace();
            const bool intraword = c == QLatin1Char('_') && j + run < to && s_.at(j + run).isLetterOrNumber();
            // A run at `from` is the rest of the opening run and cannot close it. Asking for the
            // exact width lets "**a *b* c**" pass over the single stars and close at the final
            // pair.
            if (j > from && !afterSpace && !intraword && run == width) {
                return j;
            }
            j += run;
        }
        return -1;
    }

    // A reference, not a copy: the string must outlive the renderer, so a temporary must not be
    // passed in.
    const QString& s_;
};

}  // namespace

QString InlineMarkdown::toRichText(const QString& source) {
    const QString text = escaped(source);
    Renderer renderer(text);
    return wrapped(renderer.render(0, text.size(), 0));
}

QString InlineMarkdown::plainRichText(const QString& source) {
    QString body = escaped(source);
    // Has to follow the escaping, which would otherwise turn the inserted break tags into visible
    // text.
    body.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return wrapped(body);
}

}  // namespace kestrova::assistant
