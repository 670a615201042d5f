#include "vesk/document/handler/text.hpp"

#include <utility>

#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk {

using handler_detail::record_op;
using handler_detail::state_as;
using handler_detail::with_txn;

TextHandler TextHandler::new_detached_state() { return TextHandler(std::make_shared<Detached>()); }

ContainerID TextHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::Text);
}

std::optional<AttachedHandler> TextHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler TextHandler::to_handler() const { return Handler(*this); }

Result<std::string> TextHandler::to_string() const {
    if (!attached_) {
        auto d = detached_->lock();
        return d->content.text;
    }
    std::string out;
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    (*t)->write_text(out);
    return out;
}

Result<VeskValue> TextHandler::get_value() const {
    if (!attached_) {
        auto d = detached_->lock();
        return VeskValue::string(d->content.text);
    }
    return handler_detail::attached_value(*attached_);
}

Result<std::uint64_t> TextHandler::len_unicode() const {
    auto s = to_string();
    if (!s.has_value()) return fail(s.error());
    std::uint64_t n = 0;
    for (unsigned char c : *s) n += (c & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

Result<void> TextHandler::insert(std::uint64_t pos, std::string_view text) {
    if (!attached_) return fail(VeskError::not_implemented("text editing"));
    return with_txn(attached_->inner(), [&](Transaction& txn) { return insert_with_txn(txn, pos, text); });
}

Result<void> TextHandler::insert_with_txn(Transaction&, std::uint64_t, std::string_view) {
    return fail(VeskError::not_implemented("text editing"));
}

Result<void> TextHandler::delete_(std::uint64_t pos, std::uint64_t len) {
    if (!attached_) return fail(VeskError::not_implemented("text editing"));
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, pos, len); });
}

Result<void> TextHandler::delete_with_txn(Transaction&, std::uint64_t, std::uint64_t) {
    return fail(VeskError::not_implemented("text editing"));
}

Result<TextHandler> TextHandler::attach(Transaction&, const AttachedHandler&, const ContainerID&) const {
    return fail(VeskError::not_implemented("text copy"));
}

}  // namespace vesk
