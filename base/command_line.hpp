#pragma once
// The command lines of the Linux programs, the servers and the test tools: "--name value" or
// "--name=value" options, the --help and --version flags, and numbers checked against their
// range.

#include <charconv>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// A command line that cannot be used; the message is one line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandLineOption {
    std::string name;   // "--port"; "--help" also stands for "-h", "--version" for "-V"
    std::string value;  // empty for --help and --version
};

// The arguments after the program name, in order. Every option but --help (or -h) and
// --version (or -V) takes a value and must be one of `valued`. Throws UsageError "unknown option
// \"<arg>\"" or
// "<name> needs a value".
std::vector<CommandLineOption> splitCommandLine(const std::vector<std::string>& args,
                                                std::initializer_list<std::string_view> valued);

// The whole text as a decimal number from low to high; otherwise UsageError
// "<what> must be a number from <low> to <high>, not \"<text>\"".
template <class Number>
Number parseNumber(const std::string& text, Number low, Number high, const std::string& what) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Written so that a NaN ("nan" parses as one) is out of every range.
    if (text.empty() || ec != std::errc() || ptr != end || !(value >= low && value <= high)) {
        throw UsageError(what + " must be a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

}  // namespace ov
