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
    return records::read_document_record(text, records::stored_tokens());
}

std::string write_stored_tokens_json(const StoredTokens& tokens) {
    ve_core::json::Writer w(ve_core::json::Layout::Compact);
    w.reserve(tokens.access_token.size() + tokens.refresh_token.size() + 40);
    ve_core::json::write_record(w, tokens, records::stored_tokens());
    // Plain strings only: this write cannot fail.
    return std::move(w).take();
}

}  // namespace ve_project
