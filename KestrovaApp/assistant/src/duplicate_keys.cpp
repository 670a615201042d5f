/*
 * Reads JSON text once, front to back, and returns the first problem met as a message: a key
 * repeated within one object, or an error from the reader. The walk calls itself for each member
 * value and array element, and a problem found deep inside is passed straight up through the
 * callers. An empty result means that the walk and the final check both succeeded.
 */
#include "assistant/duplicate_keys.hpp"

#include "ve_core/json/reader.hpp"

#include <set>
#include <string>

namespace kestrova::assistant {
namespace {

using ve_core::json::Reader;

// Entering each array and object spends the reader's nesting budget, so the
// recursion is bounded however deep the text nests.
std::optional<QString> walk(Reader& reader) {
    const int next = reader.peek();
    if (next == '{') {
        if (auto r = reader.begin_object("an object"); !r) return QString::fromStdString(r.error().text());
        // Each object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} is reported.
        // The set holds its own strings, so it does not depend on what the next key leaves in
        // `scratch`.
        std::set<std::string, std::less<>> seen;
        std::string scratch;
        bool first = true;
        for (;;) {
            auto key = reader.next_key(first, scratch);
            if (!key) return QString::fromStdString(key.error().text());
            // The result has two layers: an error is handled above, and a success holding no key
            // means the object has ended.
            if (!*key) break;
            if (!seen.emplace(**key).second) {
                return QStringLiteral("key \"%1\" appears twice in one object").arg(QString::fromUtf8(**key));
            }
            if (auto r = reader.expect_colon(); !r) return QString::fromStdString(r.error().text());
            if (auto inner = walk(reader)) return inner;
        }
        if (auto r = reader.end_object(); !r) return QString::fromStdString(r.error().text());
        return std::nullopt;
    }
    if (next == '[') {
        if (auto r = reader.begin_array("an array"); !r) return QString::fromStdString(r.error().text());
        bool first = true;
        for (;;) {
            auto more = reader.next_element(first);
            if (!more) return QString::fromStdString(more.error().text());
            if (!*more) break;
            if (auto inner = walk(reader)) return inner;
        }
        if (auto r = reader.end_array(); !r) return QString::fromStdString(r.error().text());
        return std::nullopt;
    }
    if (auto r = reader.skip_value(); !r) return QString::fromStdString(r.error().text());
    return std::nullopt;
}

}  // namespace

std::optional<QString> duplicateKeyProblem(QByteArrayView json) {
    Reader reader(std::string_view(json.data(), static_cast<std::size_t>(json.size())));
    if (auto problem = walk(reader)) return problem;
    // The walk takes in a single value; the reader gets the last word on whether the text may end
    // there.
    if (auto r = reader.finish(); !r) return QString::fromStdString(r.error().text());
    return std::nullopt;
}

}  // namespace kestrova::assistant
