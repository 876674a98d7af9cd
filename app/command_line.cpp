/*
 * Searches the raw command line as text, without splitting it into arguments.
 */
#include "app/command_line.hpp"

namespace ov {

bool hasSyntheticSwitch(std::wstring_view commandLine) {
    return commandLine.find(kSyntheticSwitch) != std::wstring_view::npos;
}

}  // namespace ov
