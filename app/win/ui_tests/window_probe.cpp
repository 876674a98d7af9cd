/*
 * Finds, reads and operates the windows of another process, and takes screenshots when running
 * under Wine. Window searches go through topWindows, which findTopWindow and findMessageBox narrow
 * down. Control texts are sent with a timeout so that a hung program cannot block the test, while
 * clicks, keys and box answers are posted, so callers must wait for their effect. screenshot hands
 * a shell command to the Unix side and learns of its progress only from the files that appear.
 */
#include "app/win/ui_tests/window_probe.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

constexpr UINT kMessageTimeoutMs = 5000;
constexpr int kMessageBoxTextId = 0xFFFF;  // the static control of a message box
constexpr const wchar_t* kImportProgram = L"/usr/bin/import";
constexpr const wchar_t* kConvertProgram = L"/usr/bin/convert";

// Carries the filter and the results through the single LPARAM of EnumWindows. className is
// borrowed and must stay valid during the enumeration.
struct Search {
    DWORD processId;
    const wchar_t* className;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->processId && wcscmp(name, search->className) == 0)
        search->found.push_back(window);
    // TRUE keeps the enumeration going, so all matches are gathered in the order Windows reports
    // them.
    return TRUE;
}

using UnixPathFunction = char*(CDECL*)(const wchar_t*);

// Wine's own translation of a Windows path for the Unix side; empty outside Wine.
std::wstring unixPath(const std::wstring& path) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Only Wine exports this function, so a failed lookup also serves as the test for running
    // outside Wine.
    FARPROC found = kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (found == nullptr)
        return {};
    const auto translate = reinterpret_cast<UnixPathFunction>(reinterpret_cast<void (*)()>(found));
    char* unix = translate(path.c_str());
    if (unix == nullptr)
        return {};
    std::wstring result = toWide(unix);
    // Wine allocates the translated path on the process heap and leaves freeing it to the caller,
    // after the text has been copied.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Runs a shell command line natively (Wine starts Unix programs itself). Wine's handle of
// such a process tells nothing about its end, so callers wait for the files it makes.
bool runShell(const std::wstring& script) {
    std::wstring commandLine = L"/bin/sh -c \"" + script + L"\"";
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns the pixels top row first, three bytes each in blue, green, red order and without row
// padding, however the file stores them.
std::optional<ScreenImage> readBmp(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // The file header takes 14 bytes and the info header 40, so with 54 bytes present the fixed
    // offsets read below are in range.
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M')
        return std::nullopt;
    auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    const uint32_t offset = u32(10);
    const auto width = static_cast<int32_t>(u32(18));
    const auto height = static_cast<int32_t>(u32(22));
    const int bits = file[28] | file[29] << 8;
    if (width <= 0 || height == 0 || (bits != 24 && bits != 32))
        return std::nullopt;
    const int rows = height < 0 ? -height : height;
    const size_t bytesPerPixel = size_t(bits) / 8;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and (15
    // + 3) with the low two bits cleared gives 16.
    const size_t stride = (size_t(width) * bytesPerPixel + 3) & ~size_t(3);
    if (file.size() < offset + stride * size_t(rows))
        return std::nullopt;
    ScreenImage image{width, rows, std::vector<uint8_t>(size_t(width) * rows * 3)};
    for (int y = 0; y < rows; ++y) {
        // In a bottom-up image of 3 rows, y = 0 reads stored row 2.
        const int stored = height < 0 ? y : rows - 1 - y;  // bottom-up unless negative
        const uint8_t* row = &file[offset + stride * size_t(stored)];
        for (int x = 0; x < width; ++x) {
            // Only three bytes are copied per pixel, which drops the fourth byte of a 32-bit one.
            for (int c = 0; c < 3; ++c)
                image.bgr[(size_t(y) * width + x) * 3 + c] = row[x * bytesPerPixel + c];
        }
    }
    return image;
}

}  // namespace

std::vector<HWND> topWindows(DWORD processId, const wchar_t* className) {
    Search search{processId, className, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findTopWindow(DWORD processId, const wchar_t* className) {
    const auto found = topWindows(processId, className);
    return found.empty() ? nullptr : found.front();
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::wstring textOf(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    // The system carries WM_GETTEXT buffers across processes, so a local array works here. The
    // reply is the number of characters without the terminator, and at most 1023 fit.
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied);
    return std::wstring(text, copied);
}

std::wstring captionOf(HWND window) {
    wchar_t text[1024] = {};
    // This reads the stored caption without sending a message, so it does not depend on the other
    // program's thread answering.
    InternalGetWindowText(window, text, 1024);
    return text;
}

RECT rectInParent(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // The RECT is passed as two points, its top-left and bottom-right corners; the null window
    // stands for the screen.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT clientRectOnScreen(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int widthOf(const RECT& r) {
    return r.right - r.left;
}

int heightOf(const RECT& r) {
    return r.bottom - r.top;
}

void setText(HWND window, const std::wstring& text) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
}

void click(HWND button) {
    // A click may open a modal box, and a sent message would not return until that box closed.
    PostMessageW(button, BM_CLICK, 0, 0);
}

void pressKey(HWND control, UINT virtualKey) {
    const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // The low word is the repeat count and bits 16 to 23 the scan code; on release bits 30 and 31
    // mark a key that was down and is going up. Enter with scan code 0x1C gives 0x001C0001, then
    // 0xC01C0001.
    PostMessageW(control, WM_KEYDOWN, virtualKey, LPARAM(1) | LPARAM(scan) << 16);
    PostMessageW(control, WM_KEYUP, virtualKey,
                 LPARAM(1) | LPARAM(scan) << 16 | LPARAM(1) << 30 | LPARAM(1) << 31);
}

HWND findMessageBox(DWORD processId, HWND owner) {
    // This is the window class of standard dialogs in general, so the owner decides which window's
    // box is meant.
    for (HWND box : topWindows(processId, L"#32770")) {
        if (GetWindow(box, GW_OWNER) == owner && IsWindowVisible(box))
            return box;
    }
    return nullptr;
}

std::wstring messageBoxText(HWND box) {
    return textOf(GetDlgItem(box, kMessageBoxTextId));
}

void answerMessageBox(HWND box) {
    // This is the notification a pressed OK button sends to its dialog. The box may still exist
    // when the call returns.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

std::wstring screenshotFolder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    folder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\screenshots";
    // The result is ignored because the folder may be there from an earlier run.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::optional<ScreenImage> screenshot(const RECT& area, const std::wstring& name) {
    const std::wstring folder = screenshotFolder();
    const std::wstring bmp = folder + L"\\" + name + L".bmp";
    const std::wstring png = folder + L"\\" + name + L".png";
    const std::wstring unixBmp = unixPath(bmp);
    // Z: is Wine's usual drive for the Unix root, so this checks for the same program that
    // kImportProgram names.
    if (unixBmp.empty() || !exists(L"Z:\\usr\\bin\\import"))
        return std::nullopt;
    // The waits below test only for existence, so a file left from an earlier run would end them
    // at once.
    DeleteFileW(bmp.c_str());
    DeleteFileW(png.c_str());
    // The form is width x height + left + top: an area from (10, 20) to (110, 70) becomes
    // 100x50+10+20.
    const std::wstring geometry = std::to_wstring(widthOf(area)) + L"x" +
                                  std::to_wstring(heightOf(area)) + L"+" +
                                  std::to_wstring(area.left) + L"+" + std::to_wstring(area.top);
    // The BMP appears whole (renamed when written) for this program to read; the PNG stays.
    const std::wstring part = unixBmp + L".part";
    // The BMP3: prefix sets the format, since the .part ending does not tell it. Each && lets the
    // next step run only if the one before succeeded.
    runShell(std::wstring(kImportProgram) + L" -window root -crop " + geometry + L" +repage BMP3:" +
             part + L" && mv " + part + L" " + unixBmp + L" && " + kConvertProgram + L" " +
             unixBmp + L" " + unixPath(png));
    if (!waitUntil([&] { return exists(bmp); }, 20000))
        return std::nullopt;
    auto image = readBmp(bmp);
    // The BMP is the source of the PNG, so it is deleted only once the PNG exists. If that never
    // appears, the BMP stays and the image already read is still returned.
    if (waitUntil([&] { return exists(png); }, 20000))
        DeleteFileW(bmp.c_str());
    return image;
}

}  // namespace ovwin
