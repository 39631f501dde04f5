// Text as the Spectrum shows it: the characters 0x20 to 0x7F of its set, which are ASCII
// but for 0x60, the pound sign, and 0x7F, the copyright sign.
#pragma once

#include <string>
#include <string_view>

namespace m3snap {

// `utf8` in the Spectrum's characters: a letter with an accent (Latin-1 Supplement, Latin
// Extended-A) as its plain letter or letters ("Mänic" is "Manic", "Æ" is "AE"), £ and ©
// as the Spectrum's own, typographic quotes, dashes and the no-break space as their ASCII
// forms, ` as ', and every other character, control characters and bytes that are not
// UTF-8 included, as '?'.
std::string spectrum_text(std::string_view utf8);

// The Spectrum's text `text` back in UTF-8: 0x60 is £, 0x7F is ©, any byte outside the
// characters 0x20 to 0x7F is '?'.
std::string utf8_of_spectrum_text(std::string_view text);

} // namespace m3snap
