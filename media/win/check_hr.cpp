#include "media/win/check_hr.hpp"

#include <cstdio>

namespace ov {

std::string hrFailureText(std::string_view what, int32_t code) {
    char hex[16];
    // Through uint32_t first: a 64-bit long would otherwise print sign-extended digits.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(uint32_t(code)));
    std::string text(what);
    text += " failed (";
    text += hex;
    text += ')';
    return text;
}

void throwHrFailure(std::string_view what, int32_t code) {
    throw HrError(hrFailureText(what, code), code);
}

}  // namespace ov
