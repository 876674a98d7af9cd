#pragma once
// The start every server program shares: its command line parsed, --help and --version
// answered, and its log lines in the chosen format.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "base/program_version.hpp"
#include "servers/common/log_line.hpp"

namespace ov {

// Parses argv into options (whose config gets the log function); returns the exit code when
// the program is done already: 2 after a usage error (told on stderr with the usage), 0 after
// --help or --version. Options needs help, version, logFormat and config.log.
template <class Options>
std::optional<int> startServerProgram(const char* program, int argc, char** argv,
                                      Options (*parse)(const std::vector<std::string>&),
                                      const std::string& usage, Options& options) {
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n\n%s", program, e.what(), usage.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText(program).c_str(), stdout);
        return 0;
    }
    options.config.log = [format = options.logFormat](const std::string& line) {
        printLogLine(line, format);
    };
    return std::nullopt;
}

}  // namespace ov
