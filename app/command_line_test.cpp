/*
 * Checks the switch search against a table of whole command lines, covering matches within longer
 * words and near misses in case, dashes and spacing.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(CommandLine, SyntheticSwitchIsFoundAnywhereWithItsCase) {
    const struct {
        const wchar_t* commandLine;
        bool synthetic;
    } cases[] = {
        {L"\"C:\\Program Files\\Orvane\\OrvaneRemote.exe\" --synthetic", true},
        {L"OrvaneRemote.exe --synthetic-please", true},  // inside a longer argument
        {L"OrvaneRemote.exe x--synthetic", true},
        {L"C:\\tools--synthetic\\OrvaneRemote.exe", true},  // even in the program's path
        {L"OrvaneRemote.exe --Synthetic", false},
        {L"OrvaneRemote.exe --SYNTHETIC", false},
        {L"OrvaneRemote.exe -synthetic", false},
        {L"OrvaneRemote.exe --synth etic", false},
        {L"OrvaneRemote.exe", false},
        {L"", false},
    };
    // A failing row is told by its command line's length, such as 16 for the bare program name;
    // the two rows that differ only in case both give 28.
    for (const auto& c : cases)
        EXPECT_EQ(hasSyntheticSwitch(c.commandLine), c.synthetic)
            << std::wstring(c.commandLine).size();
}

}  // namespace
}  // namespace ov
