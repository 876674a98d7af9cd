#pragma once
// The command lines of orvane-host and orvane-view: the servers' "--name value" options, plus
// flags without a value and plain arguments (the viewer's target).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.hpp"

struct ProgramArgs {
    std::vector<ov::CommandLineOption> options;  // valued options, in order
    std::vector<std::string> flags;              // flags given, in order
    std::vector<std::string> positional;         // arguments that are no option
    bool help = false;
    bool version = false;
};

// Throws ov::UsageError for an unknown option, a valued option without its value, or a flag
// written with a value.
ProgramArgs splitProgramArgs(const std::vector<std::string>& args,
                             std::initializer_list<std::string_view> valued,
                             std::initializer_list<std::string_view> flags);

bool hasFlag(const ProgramArgs& args, std::string_view flag);
