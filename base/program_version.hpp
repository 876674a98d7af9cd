#pragma once
// What each program answers to --version: its name, the release and the commit it was built
// from.

#include <string>
#include <string_view>

namespace ov {

// "<program> 1.0.0 (git 0123456789ab)" and a newline; "(git …, modified)" when the checkout
// had changes, "(not built from a git checkout)" for sources without one.
std::string versionText(std::string_view program);

}  // namespace ov
