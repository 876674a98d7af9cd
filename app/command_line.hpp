#pragma once
// The program's one command-line switch. Pure.

#include <string_view>

namespace ov {

constexpr std::wstring_view kSyntheticSwitch = L"--synthetic";

// Whether the whole command line holds "--synthetic" anywhere, also inside a longer
// argument; case matters. The switch selects the test pattern instead of the screen.
bool hasSyntheticSwitch(std::wstring_view commandLine);

}  // namespace ov
