/*
 * Reads and writes transitions as JSON through one field table, which the TransitionRecord kind
 * also makes available to other records. The enum readers use the same enum kinds as the table's
 * rows, so a value read alone follows the same rules as one inside a transition.
 */
#include "ve_core/transition.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<Transition>& transition() {
    using json::field;
    using T = Transition;
    static const json::Field<T> fields[] = {
        field<T, &T::transition_type, k::Enum<TransitionKind>>("transition_type"),
        field<T, &T::duration, k::F64>("duration"),
        field<T, &T::direction, k::Enum<TransitionDirection>>("direction"),
        field<T, &T::easing, k::Enum<Easing>>("easing"),
    };
    static const RecordDescription<T> d{"Transition", fields};
    return d;
}

}  // namespace records

// Success doesn't mean a transition is present: an empty optional is a valid result, distinct from
// the error case.
json::Result<std::optional<Transition>> Transition::read_json(json::Source& s) {
    return records::read_as<records::k::Optional<records::TransitionRecord>, std::optional<Transition>>(s);
}

// Writes just the record itself. Since it works on an existing object, a caller holding an
// optional transition has to deal with the empty case first.
void Transition::write_json(json::Writer& w) const { json::write_record(w, *this, records::transition()); }

json::Result<TransitionKind> read_json_transition_kind(json::Source& s) {
    return records::read_as<records::k::Enum<TransitionKind>, TransitionKind>(s);
}

json::Result<TransitionDirection> read_json_transition_direction(json::Source& s) {
    return records::read_as<records::k::Enum<TransitionDirection>, TransitionDirection>(s);
}

json::Result<Easing> read_json_easing(json::Source& s) { return records::read_as<records::k::Enum<Easing>, Easing>(s); }

}  // namespace ve_core
