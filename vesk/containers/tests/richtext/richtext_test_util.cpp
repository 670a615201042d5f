/*
 * Turns an event delta into one line of text that tests can compare with a literal, joining the
 * items with single spaces; an empty delta gives an empty string.
 */
#include "richtext_test_util.hpp"

#include <algorithm>

namespace vesk::testing {

std::string describe(const TextDelta& d) {
    std::string out;
    for (const TextDeltaItem& i : d.items()) {
        if (!out.empty()) out += ' ';
        std::string attrs;
        std::vector<std::string> keys;
        for (const auto& [k, v] : i.attr.entries) keys.push_back(k + ":" + debug_string(v));
        // Sorting keeps the result independent of the order in which the attributes are stored.
        std::sort(keys.begin(), keys.end());
        for (const std::string& k : keys) attrs += (attrs.empty() ? "" : ",") + k;
        if (!attrs.empty()) attrs = "{" + attrs + "}";
        if (i.retain) {
            out += "r" + std::to_string(i.len) + attrs;
        } else {
            if (i.value.unicode_len() > 0) out += "i\"" + std::string(i.value.bytes()) + "\"" + attrs;
            // An item that inserts and deletes prints both, as in i"ab" d3.
            if (i.delete_len > 0) out += (i.value.unicode_len() > 0 ? " d" : "d") + std::to_string(i.delete_len);
        }
    }
    return out;
}

}  // namespace vesk::testing
