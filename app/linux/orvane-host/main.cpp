// orvane-host: parses the command line and runs the host (app/linux/host_program).

#include <cstdio>
#include <string>
#include <vector>

#include "app/linux/host_program.hpp"
#include "base/command_line.hpp"
#include "base/program_version.hpp"

int main(int argc, char** argv) {
    HostProgramOptions options;
    try {
        options = parseHostProgramOptions(std::vector<std::string>(argv + 1, argv + argc),
                                          HostEnvironment::current());
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-host: %s\n\n%s", e.what(), hostProgramUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(hostProgramUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ov::versionText("orvane-host").c_str(), stdout);
        return 0;
    }
    return runHostProgram(options);
}
