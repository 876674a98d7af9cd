/*
 * Turns the arguments into name and value pairs in one left-to-right pass. Each is split at its
 * "=", matched against the flags, then against the valued names, and only then takes the next
 * argument. The first bad one throws, so no partial list is returned.
 */
#include "base/command_line.hpp"

#include <algorithm>

namespace ov {

std::vector<CommandLineOption> splitCommandLine(const std::vector<std::string>& args,
                                                std::initializer_list<std::string_view> valued) {
    std::vector<CommandLineOption> options;
    for (size_t i = 0; i < args.size(); ++i) {
        CommandLineOption option{args[i], ""};
        bool hasValue = false;
        // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c".
        if (const size_t eq = option.name.find('=');
            option.name.starts_with("--") && eq != std::string::npos) {
            option.value = option.name.substr(eq + 1);
            option.name.resize(eq);
            hasValue = true;
        }
        if (option.name == "--help" || option.name == "-h") {
            options.push_back({"--help", ""});
            continue;
        }
        if (option.name == "--version" || option.name == "-V") {
            options.push_back({"--version", ""});
            continue;
        }
        if (std::find(valued.begin(), valued.end(), option.name) == valued.end()) {
            throw UsageError("unknown option \"" + args[i] + "\"");
        }
        // Tests the flag, not the text: "--port=" keeps its empty value and takes nothing more.
        if (!hasValue) {
            if (i + 1 == args.size()) {
                throw UsageError(option.name + " needs a value");
            }
            // Taken as it stands, even with leading dashes; ++i keeps the loop from reading it as
            // an option.
            option.value = args[++i];
        }
        options.push_back(std::move(option));
    }
    return options;
}

}  // namespace ov
