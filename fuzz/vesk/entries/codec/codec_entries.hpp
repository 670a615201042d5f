#pragma once
// Entry points of the codec layer's decoder fuzz targets; each also runs as a seeded
// mutation test in the codec layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

void compact_value_entry(const std::uint8_t* data, std::size_t size);
void compact_container_id_entry(const std::uint8_t* data, std::size_t size);
void frontiers_entry(const std::uint8_t* data, std::size_t size);
void version_vector_entry(const std::uint8_t* data, std::size_t size);
// The first byte picks a column strategy, a take, or the table framing.
void columnar_entry(const std::uint8_t* data, std::size_t size);
// Import, then a few point reads and full scans both ways.
void sstable_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
