/*
 * Joins a program's name to version text fixed at compile time.
 */
#include "base/program_version.hpp"

#include "ov_build_version.h"

namespace ov {

std::string versionText(std::string_view program) {
    return std::string(program) + " " OV_VERSION_TEXT "\n";
}

}  // namespace ov
