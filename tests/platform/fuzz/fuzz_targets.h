#pragma once
// What the fuzzer feeds the registry store's file reader, and what must hold
// for any file: no crash, and a store that saves, loads and saves again to
// the same values and the same bytes, with a value set on it kept. Returns
// what went wrong, or an empty text.
#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzRegistryStore(const std::uint8_t* data, std::size_t size);
