#include "media/display_choice.hpp"

#include <algorithm>

#include "base/utf8_sequence.hpp"

namespace ov {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
std::string cutAtCharacter(const std::string& text, size_t max) {
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A name fit to show: control characters and invalid UTF-8 become U+FFFD.
std::string printable(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t n = utf8SequenceLength(name, i);
        if (n == 0 || (n == 1 && (uint8_t(name[i]) < 0x20 || name[i] == 0x7F))) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    return out;
}

uint16_t clamp16(int32_t v) {
    return uint16_t(std::clamp<int32_t>(v, 0, 0xFFFF));
}

}  // namespace

std::vector<DisplayInfo> announcedDisplays(const DisplayAreas& displays) {
    std::vector<DisplayInfo> out;
    const size_t n = std::min(displays.size(), kMaxDisplays);
    for (size_t i = 0; i < n; ++i) {
        const DisplayArea& d = displays[i];
        out.push_back({uint32_t(i), clamp16(d.width), clamp16(d.height),
                       cutAtCharacter(d.name, kMaxDisplayName)});
    }
    return out;
}

uint32_t defaultDisplay(const DisplayAreas& displays) {
    const size_t n = std::min(displays.size(), kMaxDisplays);
    for (size_t i = 0; i < n; ++i) {
        if (displays[i].primary)
            return uint32_t(i);
    }
    return 0;
}

std::optional<uint32_t> validDisplayChoice(uint32_t index, size_t count) {
    if (index >= std::min(count, kMaxDisplays))
        return std::nullopt;
    return index;
}

std::string displayLabel(size_t index, const DisplayInfo& display) {
    std::string label = "Display " + std::to_string(index + 1);
    const std::string name = printable(display.name);
    if (!name.empty())
        label += ": " + name;
    label +=
        " (" + std::to_string(display.width) + " \xC3\x97 " + std::to_string(display.height) + ")";
    return label;
}

uint32_t steppedDisplay(uint32_t current, size_t count, int step) {
    if (count < 2)
        return current;
    const int64_t n = int64_t(count);
    const int64_t from = std::min<int64_t>(current, n - 1);
    return uint32_t(((from + step) % n + n) % n);
}

}  // namespace ov
