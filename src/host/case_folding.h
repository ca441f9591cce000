// Case without regard to language: Unicode's simple case folding, and the
// equality of names in code page 437 and in UTF-8 that it gives.
#pragma once
#include <array>
#include <string_view>

namespace host {

// The code point's simple case folding (CaseFolding.txt's C and S rows):
// 'A' and 'a' give 'a', 'Ü' gives 'ü'; a code point without one gives itself.
char32_t foldCase(char32_t code);

// The byte that stands for the code page 437 byte's letter in either case:
// two bytes give the same one exactly when their characters fold alike
// (A-Z and a-z, ü and Ü, é and É, ä and Ä, ö and Ö, å and Å, æ and Æ, ç and
// Ç, ñ and Ñ, Σ and σ, Φ and φ); every other byte gives itself.
extern const std::array<unsigned char, 256> Cp437Folds;
inline unsigned char foldCp437(unsigned char byte) { return Cp437Folds[byte]; }

// True when the texts, read as UTF-8, are equal but for case, character
// by character through foldCase; bytes that are no well-formed UTF-8 must
// be equal as bytes.
bool equalFoldedUtf8(std::string_view a, std::string_view b);

}  // namespace host
