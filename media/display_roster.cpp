#include "media/display_roster.hpp"

#include "media/display_choice.hpp"

namespace ov {

DisplayRoster::Update DisplayRoster::update(std::vector<DisplayInfo> displays, uint32_t current) {
    std::lock_guard<std::mutex> lock(mutex_);
    Update out;
    const size_t n = displays.size();
    displays_ = std::move(displays);
    current_.reset();
    if (current < n)
        current_ = current;
    if (n == 0) {
        out.log = "The host lists no displays.";
    } else {
        out.log = "The host has " + std::to_string(n) + (n == 1 ? " display" : " displays");
        out.log += current_ ? ", showing " + displayLabel(*current_, displays_[*current_]) + "."
                            : "; it names none of them as shown.";
    }
    if (wanted_) {
        if (*wanted_ < n) {
            if (current_ != wanted_)
                out.select = *wanted_;
            current_ = *wanted_;
        } else {
            out.log += " Display " + std::to_string(*wanted_ + 1) + " was asked for: not offered.";
        }
        wanted_.reset();
    }
    return out;
}

size_t DisplayRoster::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return displays_.size();
}

std::optional<uint32_t> DisplayRoster::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::vector<std::string> DisplayRoster::labels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (size_t i = 0; i < displays_.size(); ++i)
        out.push_back(displayLabel(i, displays_[i]));
    return out;
}

std::optional<uint32_t> DisplayRoster::step(int direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (displays_.size() < 2)
        return std::nullopt;
    const uint32_t from = current_.value_or(direction > 0 ? uint32_t(displays_.size() - 1) : 0);
    current_ = steppedDisplay(from, displays_.size(), direction);
    return current_;
}

std::optional<uint32_t> DisplayRoster::pick(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= displays_.size())
        return std::nullopt;
    current_ = uint32_t(index);
    return current_;
}

}  // namespace ov
