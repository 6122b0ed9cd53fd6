// Picture coding types: I, P, B and D pictures.
#pragma once

#include <cstdint>
#include <optional>

// A picture's coding type where it is compared or chosen; the numbers are the
// 3-bit field's, so a header value converts with a cast at its edge.
enum class PictureType : int32_t { I = 1, P = 2, B = 3, D = 4 };
// The type of a 3-bit field value, or nullopt outside I, P, B and D.
inline std::optional<PictureType> picture_type_of(int value) {
  if (value < 1 || value > 4) return std::nullopt;
  return static_cast<PictureType>(value);
}
inline int picture_type_number(PictureType t) { return static_cast<int>(t); }
// The letter a type prints as: I, P or B; '?' for D (and, by the field's low
// two bits, for 0 and 4).
inline char picture_type_letter(PictureType t) { return "?IPB"[picture_type_number(t) & 3]; }
// I, P or B: the types with macroblock types and references of their own.
inline bool is_ipb(PictureType t) { return t == PictureType::I || t == PictureType::P || t == PictureType::B; }
// The field's number as a type, unchecked (0 and 5..7 compare unequal to all).
inline PictureType as_picture_type(int value) { return static_cast<PictureType>(value); }
