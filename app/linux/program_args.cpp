#include "app/linux/program_args.hpp"

#include <algorithm>

namespace {

bool listed(std::initializer_list<std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ProgramArgs splitProgramArgs(const std::vector<std::string>& args,
                             std::initializer_list<std::string_view> valued,
                             std::initializer_list<std::string_view> flags) {
    ProgramArgs out;
    std::vector<std::string> options;  // what the servers' splitter reads
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (listed(flags, arg)) {
            out.flags.push_back(arg);
        } else if (const size_t eq = arg.find('=');
                   eq != std::string::npos && listed(flags, std::string_view(arg).substr(0, eq))) {
            throw ov::UsageError(arg.substr(0, eq) + " takes no value");
        } else if (arg.size() > 1 && arg[0] == '-') {
            options.push_back(arg);
            if (listed(valued, arg) && i + 1 < args.size())
                options.push_back(args[++i]);
        } else {
            out.positional.push_back(arg);
        }
    }
    out.options = ov::splitCommandLine(options, valued);
    const auto given = [&](std::string_view name) {
        return std::any_of(out.options.begin(), out.options.end(),
                           [&](const ov::CommandLineOption& o) { return o.name == name; });
    };
    out.help = given("--help");
    out.version = given("--version");
    return out;
}

bool hasFlag(const ProgramArgs& args, std::string_view flag) {
    return std::find(args.flags.begin(), args.flags.end(), flag) != args.flags.end();
}
