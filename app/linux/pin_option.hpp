#pragma once
// Where orvane-host and orvane-view take a PIN from: --pin, --pin-file or the ORVANE_PIN
// variable. The last two keep the PIN out of the process list.

#include <string>

inline constexpr const char* kPinEnvironmentVariable = "ORVANE_PIN";

// The PIN given by --pin (pinOption), else read from the --pin-file file (pinFile, one line),
// else ORVANE_PIN (variable; null or empty: not set); empty when none of them is given.
// Throws ov::UsageError for both options at once, a file that cannot be read, or a PIN that
// is not exactly six digits.
std::string choosePin(const std::string& pinOption, const std::string& pinFile,
                      const char* variable);
