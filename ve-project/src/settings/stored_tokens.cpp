#include "ve_project/settings/stored_tokens.hpp"

#include "settings_records.hpp"

namespace ve_project {
namespace records {

const RecordDescription<StoredTokens>& stored_tokens() {
    using S = StoredTokens;
    static const json::Field<S> fields[] = {
        json::field<S, &S::access_token, k::String>("access_token"),
        json::field<S, &S::refresh_token, k::String>("refresh_token"),
    };
    static const RecordDescription<S> d{"StoredTokens", fields};
    return d;
}

}  // namespace records

ve_core::json::Result<StoredTokens> read_stored_tokens_json(std::string_view text) {
    auto tokens = records::read_document_record(text, records::stored_tokens());
    if (tokens.has_value()) return tokens;
    // A secret that is one bare string may well be a token itself: the error
    // names the kind of value but not its text.
    const auto& e = tokens.error();
    constexpr std::string_view string_value = "invalid type: string ";
    if (e.message().starts_with(string_value)) {
        auto expected = e.message().rfind(", expected ");
        std::string message = "invalid type: string";
        if (expected != std::string::npos) message += e.message().substr(expected);
        return ve_core::unexpected(ve_core::json::Error(e.kind(), std::move(message), e.line(), e.column()));
    }
    return tokens;
}

std::string write_stored_tokens_json(const StoredTokens& tokens) {
    ve_core::json::Writer w(ve_core::json::Layout::Compact);
    w.reserve(tokens.access_token.size() + tokens.refresh_token.size() + 40);
    ve_core::json::write_record(w, tokens, records::stored_tokens());
    // Plain strings only: this write cannot fail.
    return std::move(w).take();
}

}  // namespace ve_project
