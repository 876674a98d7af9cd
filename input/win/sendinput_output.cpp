/*
 * Translates each injector call into Win32 INPUT records and hands them to the sender held in
 * send_. Mouse and key calls go through sendOne as a batch of one, while unicodeText builds its
 * full batch before a single send. With no sender given, sendToDesktop passes the batch to
 * SendInput; a test can supply a function that records it instead.
 */
#include "input/win/sendinput_output.hpp"

#include <vector>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"

namespace ovwin {
namespace {

INPUT mouseInput(DWORD flags, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    return input;
}

INPUT keyboardInput(WORD virtualKey, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

}  // namespace

void sendToDesktop(std::span<INPUT> inputs) {
    if (!inputs.empty()) {
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
}

SendInputOutput::SendInputOutput(InputSender send) : send_(std::move(send)) {}

void SendInputOutput::mouseMoveAbsolute(int32_t x, int32_t y) {
    INPUT input = mouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
    input.mi.dx = x;
    input.mi.dy = y;
    sendOne(input);
}

void SendInputOutput::mouseButton(uint8_t button, bool down) {
    switch (button) {
        case ov::kButtonLeft:
            sendOne(mouseInput(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP));
            return;
        case ov::kButtonRight:
            sendOne(mouseInput(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP));
            return;
        case ov::kButtonMiddle:
            sendOne(mouseInput(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP));
            return;
        default:
            // Both extra buttons share one pair of flags, and mouseData tells them apart. A number
            // without its own case, such as 9, goes out as XBUTTON2.
            sendOne(mouseInput(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP,
                               button == ov::kButtonExtra1 ? XBUTTON1 : XBUTTON2));
            return;
    }
}

void SendInputOutput::mouseWheel(int32_t amount, bool horizontal) {
    // A negative amount keeps its bits: -120 becomes 0xFFFFFF88, which Windows reads as signed
    // again.
    sendOne(mouseInput(horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL,
                       static_cast<DWORD>(amount)));
}

std::optional<uint32_t> SendInputOutput::keyFor(uint16_t wireCode) const {
    return ov::virtualKeyFromWireKey(wireCode);
}

void SendInputOutput::key(uint32_t virtualKey, bool up) {
    const auto scan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    DWORD flags = up ? KEYEVENTF_KEYUP : 0;
    // Without this flag, Windows would take right Ctrl or an arrow for the key that shares its
    // scan code.
    if (ov::isExtendedKey(virtualKey)) {
        flags |= KEYEVENTF_EXTENDEDKEY;
    }
    sendOne(keyboardInput(static_cast<WORD>(virtualKey), scan, flags));
}

void SendInputOutput::unicodeText(std::u16string_view units) {
    std::vector<INPUT> inputs;
    // Two inputs per UTF-16 unit, so a surrogate pair takes four.
    inputs.reserve(units.size() * 2);
    for (char16_t unit : units) {
        inputs.push_back(keyboardInput(0, unit, KEYEVENTF_UNICODE));
        inputs.push_back(keyboardInput(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    if (!inputs.empty()) {
        send_(inputs);
    }
}

void SendInputOutput::sendOne(INPUT input) {
    // The span points at this call's own parameter, so a sender that keeps the input must copy it.
    send_(std::span<INPUT>(&input, 1));
}

}  // namespace ovwin

namespace ov {

std::unique_ptr<InjectorOutput> makeSystemInjectorOutput() {
    return std::make_unique<ovwin::SendInputOutput>();
}

}  // namespace ov
