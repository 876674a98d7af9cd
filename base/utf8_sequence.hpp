#pragma once
// Reading UTF-8 one sequence at a time, for the code that checks or cleans text from outside.

#include <cstddef>
#include <string_view>

namespace ov {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at text[at], or 0 when
// none does: a stray continuation byte, a cut-short sequence, an overlong form, a surrogate
// or a code point beyond U+10FFFF. at < text.size().
size_t utf8SequenceLength(std::string_view text, size_t at);

}  // namespace ov
