/*
 * Checks how offered names become single path components, how taken paths get a number, and how a
 * path is split at its last separator. A table pairs offered names with exact results, and
 * separate tests cover names long enough to be cut, where the cut itself could bring back a bad
 * ending, a leading dot or a device name. The long cases depend on the limit of 255 bytes, less
 * the four kept free for the "file" prefix.
 */
#include "transfer/transfer_name.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::string_literals;

struct NameCase {
    // A std::string rather than a C string, so that a case can hold a zero byte in its middle.
    std::string offered;
    std::string expected;
};

TEST(SanitizeTransferName, Table) {
    const NameCase cases[] = {
        {"report.pdf", "report.pdf"},
        // Two parent-directory components, a drive-like colon and a trailing space.
        {"..\\..\\evil:name.txt ", "evil_name.txt"},
        {"../../etc/passwd", "passwd"},
        {"/absolute/path/x.bin", "x.bin"},
        {"C:\\Windows\\System32\\x.dll", "x.dll"},
        {"C:evil.txt", "C_evil.txt"},
        {"mixed/..\\../name", "name"},
        {"file.txt:stream", "file.txt_stream"},
        {"q\"*:<>?|.txt", "q_______.txt"},
        {"a\x01"
         "b\x1f"
         "c\tz",
         "a_b_c_z"},
        {"nul\0byte"s, "nul_byte"},
        {"\x7f"
         "del",
         "\x7f"
         "del"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // bytes from 0x80 stay
        {"\xFF\xFE", "\xFF\xFE"},
        // Names of only dots or spaces, or nothing at all.
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"...", "file"},
        {" ", "file"},
        {"   ", "file"},
        {". . .", "file"},
        {"dir/", "file"},
        {"dir\\..\\", "file"},
        {"..\\..", "file"},
        {"name. . .", "name"},
        {" leading space", " leading space"},
        // A leading dot keeps its dot after "file".
        {".bashrc", "file.bashrc"},
        {"..hidden", "file..hidden"},
        // Windows device names, whatever the case, extension or trailing spaces of the stem.
        {"CON", "_CON"},
        {"con", "_con"},
        {"Prn.txt", "_Prn.txt"},
        {"aux.tar.gz", "_aux.tar.gz"},
        {"NUL", "_NUL"},
        {"nul.", "_nul"},
        {"CON .txt", "_CON .txt"},
        {"COM1", "_COM1"},
        {"com9.log", "_com9.log"},
        {"COM0", "_COM0"},
        {"lpt1", "_lpt1"},
        {"LPT\xC2\xB9", "_LPT\xC2\xB9"},
        {"COM\xC2\xB3.txt", "_COM\xC2\xB3.txt"},
        {"CONIN$", "_CONIN$"},
        {"conout$.x", "_conout$.x"},
        {"dir\\CON", "_CON"},
        // Near misses stay.
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"COM", "COM"},
        {"LPTX", "LPTX"},
        {"xCON", "xCON"},
        {"my.CON", "my.CON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeTransferName(c.offered), c.expected) << "offered: " << c.offered;
    }
}

TEST(SanitizeTransferName, OverLongNameKeepsItsExtensionAndFitsAComponent) {
    const std::string name = sanitizeTransferName(std::string(300, 'a') + ".txt");
    // The 304 bytes exceed the working limit of 255 - 4 = 251. The four bytes of ".txt" are kept,
    // which leaves 247 for the stem.
    EXPECT_EQ(name.size(), kMaxSanitizedName - 4);
    EXPECT_EQ(name, std::string(kMaxSanitizedName - 8, 'a') + ".txt");
}

TEST(SanitizeTransferName, OverLongNameIsCutBetweenCharacters) {
    // 200 two-byte characters: the cut must not split one.
    std::string offered;
    for (int i = 0; i < 200; ++i) {
        offered += "\xC3\xA9";
    }
    // These 400 bytes have no extension, so the cut is tried at 251. That byte is the second half
    // of a character, and the cut steps back to 250.
    const std::string name = sanitizeTransferName(offered);
    EXPECT_LE(name.size(), kMaxSanitizedName);
    EXPECT_EQ(name.size() % 2, 0u);
    EXPECT_EQ(offered.compare(0, name.size(), name), 0);
}

TEST(SanitizeTransferName, OverLongNamesNeverBecomeUnsafe) {
    // Cutting must not expose a trailing space, a leading dot or a device name.
    const std::string spaces = sanitizeTransferName(std::string(300, ' ') + ".txt");
    // The stem is cut to 247 spaces and trimmed to nothing. The remaining ".txt" starts with a dot
    // and so gets the "file" prefix.
    EXPECT_EQ(spaces, "file.txt");
    // The cut drops the "x" and leaves "CON" with 248 spaces. Trimming these exposes the device
    // name, which is why that check runs last.
    const std::string device = sanitizeTransferName("CON" + std::string(300, ' ') + "x");
    EXPECT_EQ(device, "_CON");
    // A dot at the very start does not begin an extension. The name is cut to 251 bytes, and
    // "file" brings it to exactly 255.
    const std::string dotted = sanitizeTransferName("." + std::string(300, 'b'));
    EXPECT_EQ(dotted.size(), kMaxSanitizedName);
    EXPECT_EQ(dotted.substr(0, 5), "file.");
}

TEST(SanitizeTransferName, NeverLeavesAPathSeparatorOrReservedByte) {
    // Every byte value at every position of a short name.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::string_view shape : {"%", "a%", "%b", "a%b", "%%"}) {
            std::string offered;
            for (char c : shape) {
                // The percent sign marks where the byte under test goes: alone, last, first, in
                // the middle and doubled.
                offered += c == '%' ? static_cast<char>(byte) : c;
            }
            const std::string name = sanitizeTransferName(offered);
            ASSERT_FALSE(name.empty());
            // The zero byte is appended to a std::string, because a C string would end before it
            // and leave it unsearched.
            ASSERT_EQ(name.find_first_of("/\\\"*:<>?|"s + '\0'), std::string::npos) << byte;
            ASSERT_NE(name.front(), '.');
            ASSERT_NE(name.back(), '.');
            ASSERT_NE(name.back(), ' ');
        }
    }
}

TEST(NumberedTransferPath, NumberGoesBeforeTheExtensionInTheSameFolder) {
    EXPECT_EQ(numberedTransferPath("/in/report.pdf", 1), "/in/report (1).pdf");
    EXPECT_EQ(numberedTransferPath("C:\\in\\report.pdf", 12), "C:\\in\\report (12).pdf");
    EXPECT_EQ(numberedTransferPath("notes", 2), "notes (2)");
    EXPECT_EQ(numberedTransferPath("/in/file.bashrc", 1), "/in/file (1).bashrc");
    // Only the base name is searched for an extension, so the dot in the folder's name does not
    // count.
    EXPECT_EQ(numberedTransferPath("/a.b/plain", 3), "/a.b/plain (3)");
}

TEST(NumberedTransferPath, LongNameStaysWithinOneComponent) {
    // 250 bytes of two-byte characters and ".txt": the stem is cut between characters.
    std::string stem;
    while (stem.size() < 250) {
        stem += "\xC3\xA9";
    }
    // " (999)" and ".txt" take 10 bytes and leave 245 for the stem. Byte 245 is inside a
    // character, so 244 are kept and the base name has 254.
    const std::string name = numberedTransferPath("/in/" + stem + ".txt", 999);
    const std::string base(transferBaseName(name));
    EXPECT_LE(base.size(), kMaxSanitizedName);
    EXPECT_TRUE(base.ends_with(" (999).txt")) << base;
    const std::string kept = base.substr(0, base.size() - std::string(" (999).txt").size());
    EXPECT_EQ(kept.size() % 2, 0u);  // whole two-byte characters only
    EXPECT_EQ(kept, stem.substr(0, kept.size()));
    // The folder is copied unchanged and does not count towards the limit.
    EXPECT_EQ(name.substr(0, 4), "/in/");
}

TEST(TransferBaseName, PartAfterTheLastSeparator) {
    EXPECT_EQ(transferBaseName("C:\\Users\\me/notes.txt"), "notes.txt");
    EXPECT_EQ(transferBaseName("/tmp/a\\b"), "b");
    EXPECT_EQ(transferBaseName("plain.bin"), "plain.bin");
    EXPECT_EQ(transferBaseName("dir/"), "");
}

}  // namespace
}  // namespace ov
