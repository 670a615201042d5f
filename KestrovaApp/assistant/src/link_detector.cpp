#include "assistant/link_detector.hpp"

#include <QRegularExpression>

namespace kestrova::assistant {
namespace {

// Top-level labels people write bare. Country codes that are also common file
// extensions (md, rs, py, sh, pl, ps, cs, ts) are left out: "notes.md" is a file.
constexpr const char* knownLabels =
    "uk|de|fr|es|it|nl|se|no|dk|fi|jp|cn|in|br|ca|au|nz|ch|at|be|ru|us|eu|ie|pt|kr|mx|ar|za|tw|hk|sg|il|gr|cz|"
    "hu|ro|tr|ua|vn|id|th|ph|is|gg|to|ly|fm|gl|so|"
    "com|org|net|edu|gov|mil|int|info|biz|name|pro|io|dev|app|ai|co|me|tv|xyz|site|online|tech|store|shop|"
    "blog|cloud|design|studio|page|link|live|news|media|art|music|video|games|agency|company|software|systems|"
    "network|digital|world|space|club|team|tools|email|chat|social|solutions|services";

// The leading lookbehind stops a match from starting inside a word, path or address, so the host
// after an "@" is not taken as a bare one. The lookahead after the label makes it end there:
// "app.comet" does not yield "app.com". `arg` fills in %1, so a "%" followed by a digit elsewhere
// in the pattern would be read as a place marker too.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![A-Za-z0-9@._%+\-/:])(?:)"
                       R"((?<scheme>[A-Za-z][A-Za-z0-9+.\-]*://[^\s<>"]+|mailto:[^\s<>"]+))"
                       R"(|(?<mail>[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{1,63})(?![A-Za-z0-9\-]))"
                       R"(|(?<www>www\.[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+(?:[/?#:][^\s<>"]*)?))"
                       R"(|(?<bare>[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*)"
                       R"(\.(?:%1)(?![A-Za-z0-9\-@])(?:[/?#:][^\s<>"]*)?))"
                       R"())")
            .arg(QLatin1String(knownLabels)),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Sentence punctuation after a link, and a ")" closing something outside it.
qsizetype trimmedLength(const QString& link) {
    qsizetype n = link.size();
    for (;;) {
        if (n == 0) return 0;
        const QChar last = link.at(n - 1);
        if (QStringLiteral(".,;:!?'\"").contains(last)) {
            --n;
            continue;
        }
        if (last == QLatin1Char(')')) {
            // Recounted for each bracket, so balanced ones survive: "x_(y))." loses the full stop
            // and the outer bracket, and stops at "x_(y)".
            const QStringView kept = QStringView(link).left(n);
            if (kept.count(QLatin1Char(')')) > kept.count(QLatin1Char('('))) {
                --n;
                continue;
            }
        }
        return n;
    }
}

}  // namespace

std::optional<LinkMatch> LinkDetector::first(const QString& text) {
    const QRegularExpressionMatch match = linkPattern().match(text);
    if (!match.hasMatch()) return std::nullopt;
    LinkMatch out;
    out.start = match.capturedStart();
    // Needs no trimming, as the mail form already ends in a letter.
    if (!match.captured(u"mail").isEmpty()) {
        out.length = match.capturedLength();
        out.url = QUrl(QStringLiteral("mailto:") + match.captured());
        return out;
    }
    const bool hasScheme = !match.captured(u"scheme").isEmpty();
    out.length = trimmedLength(match.captured());
    if (out.length == 0) return std::nullopt;
    const QString linkText = text.mid(out.start, out.length);
    out.url = QUrl(hasScheme ? linkText : QStringLiteral("http://") + linkText, QUrl::TolerantMode);
    if (!out.url.isValid()) return std::nullopt;
    return out;
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The host test matters as well as the scheme, since a URL can be valid without a host.
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<QUrl> firstURL(const QString& text) {
    const auto link = LinkDetector::first(text);
    // Looks no further than the first link: if that is a mail address, the result is empty even
    // when a web address follows.
    if (!link || !isWebAddress(link->url)) return std::nullopt;
    return link->url;
}

}  // namespace kestrova::assistant
