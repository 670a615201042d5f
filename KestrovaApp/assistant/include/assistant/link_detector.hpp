#pragma once
// Finds links in chat text the way a reader spots them, without a platform
// detector. From left to right, the first of these is the text's first link:
//
//  - an address with a scheme: letters, digits, "+", "." or "-" after a letter,
//    then "://" and everything up to white space or <, > or " ("ftp://h/x"), or
//    "mailto:" and the same;
//  - an e-mail address: local part, "@", a domain of dotted labels ending in a
//    label of letters ("a@b.c"); it becomes "mailto:…";
//  - "www." and at least two further dotted labels, with an optional path; it
//    becomes "http://www.…";
//  - a bare domain whose last label is a known top-level label (com, org, net, io,
//    dev, app, ai, co, the country codes that are not also common file extensions,
//    and a few more) and an optional port or path ("x.io/pricing"); it becomes
//    "http://…". "notes.md" stays a file name.
//
// A link starts at the beginning of the text or after a character that cannot be
// part of one. Trailing sentence punctuation (.,;:!?'") is not part of a link, nor
// is a closing parenthesis that has no opening one inside the link.
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrova::assistant {

struct LinkMatch {
    QUrl url;             // as opened: a scheme is always present
    qsizetype start = 0;  // where the link's text begins in the text
    qsizetype length = 0;
};

class LinkDetector {
public:
    // The text's first link, of any scheme; none when it holds none.
    static std::optional<LinkMatch> first(const QString& text);
};

// The text's first link when it is a web address (http or https); none when the
// first link is of another kind, such as an e-mail address, since a later web
// address is not looked at.
std::optional<QUrl> firstURL(const QString& text);

// Whether `url` may be handed to the browser: http and https only.
bool isWebAddress(const QUrl& url);

}  // namespace kestrova::assistant
