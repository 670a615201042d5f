#pragma once
// Damaged documents for tests: a snapshot's state table read out record by record,
// and the same snapshot re-encoded after its records were edited, with a valid
// checksum, so that the import accepts it and only the first read of an edited
// record finds the damage.
#include <functional>
#include <map>

#include "vesk/history/kv/mem_store.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk_test {

// The state table of a snapshot blob as key → value.
std::map<vesk::ByteVec, vesk::ByteVec> state_records(const vesk::ByteVec& blob);

// The snapshot blob with its state table rewritten by `edit`.
vesk::ByteVec with_state_records(const vesk::ByteVec& blob, const std::function<void(vesk::MemKvStore&)>& edit);

}  // namespace vesk_test
