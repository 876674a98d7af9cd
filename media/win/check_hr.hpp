#pragma once
// The one error function of the platform media code: a failing result code becomes a
// std::runtime_error naming the step, e.g. "DuplicateOutput failed (0x80004001)".

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov {

// What checkHr throws: the step's text, with the result code kept for callers that tell a
// passing failure (a desktop switch) from one that lasts.
class HrError : public std::runtime_error {
  public:
    HrError(const std::string& text, int32_t code) : std::runtime_error(text), code_(code) {}
    int32_t code() const { return code_; }

  private:
    int32_t code_;
};

// The text checkHr throws: what + " failed (" + the code as "0x%08lX" + ")".
std::string hrFailureText(std::string_view what, int32_t code);

// Throws HrError with hrFailureText.
[[noreturn]] void throwHrFailure(std::string_view what, int32_t code);

// Does nothing for success codes (not negative); throws otherwise. Takes the 32-bit HRESULT
// on Windows and the same 32-bit code elsewhere, so the text is the same on both.
inline void checkHr(int32_t code, std::string_view what) {
    if (code < 0)
        throwHrFailure(what, code);
}

}  // namespace ov
