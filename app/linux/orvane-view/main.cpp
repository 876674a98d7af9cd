// orvane-view: parses the command line and runs the viewer (app/linux/view_program).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/linux/pin_option.hpp"
#include "app/linux/view_program.hpp"
#include "app/server_choice.hpp"
#include "base/command_line.hpp"
#include "base/program_version.hpp"

int main(int argc, char** argv) {
    ViewProgramOptions options;
    try {
        options = parseViewProgramOptions(std::vector<std::string>(argv + 1, argv + argc),
                                          std::getenv(kServerEnvironmentVariable),
                                          std::getenv(kPinEnvironmentVariable));
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-view: %s\n\n%s", e.what(), viewProgramUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(viewProgramUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ov::versionText("orvane-view").c_str(), stdout);
        return 0;
    }
    return runViewProgram(options);
}
