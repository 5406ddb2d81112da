// Identifiers made by the program: 26 characters of the RFC 4648 base32
// alphabet drawn from the kernel's secure random source. All IDs are opaque
// text; stores also hold 32-digit hexadecimal IDs from their migration.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vantrel {

inline constexpr std::size_t kIdLength = 26;

// A fresh ID: each of 26 random bytes picks an alphabet letter by its low 5 bits.
std::string newId();

// Fills `bytes` from the secure random source. The kernel's source does not
// fail once it is seeded, so a failure here is fatal rather than an error.
void secureRandom(std::span<unsigned char> bytes);

}  // namespace vantrel
