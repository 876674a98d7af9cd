/*
 * Starts OrvaneRemote.exe as a debuggee and collects its debugger output while the test thread
 * looks for its windows and closes them. The constructor starts a thread that creates the process,
 * and blocks until that thread hands back the handle and ID; the same thread then answers debug
 * events until the exit event. Output lines cross between the threads in lines_ under mutex_, and
 * hostPort polls copies of them. The destructor has to end the process before joining, because the
 * thread leaves its loop only with the debuggee.
 */
#include "app/win/ui_tests/orvane_process.hpp"

#include <cstdlib>
#include <future>

#include "app/host_controller.hpp"
#include "app/win/app_context.hpp"
#include "app/win/main_window.hpp"
#include "app/win/ui_tests/window_probe.hpp"

namespace ovwin {
namespace {

constexpr size_t kMaxDebugString = 64 * 1024;

// Drops the last backslash too: "C:\t\a.exe" gives "C:\t". A path without one comes back whole.
std::wstring folderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}

// Sets or removes variables for as long as it lives (the child takes a copy at its start).
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(
        const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& changes) {
        for (const auto& [name, value] : changes) {
            std::wstring old(32768, L'\0');
            // An empty variable and a missing one both return 0, and only the last error tells
            // them apart, so a stale error must not linger here.
            SetLastError(0);
            const DWORD n = GetEnvironmentVariableW(name.c_str(), old.data(), 32768);
            const bool present = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
            old.resize(n);
            saved_.emplace_back(name, present ? std::optional<std::wstring>(old) : std::nullopt);
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }

  private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// The string lies in the debuggee's memory, so it must be read before ContinueDebugEvent lets the
// program run on and reuse it.
std::string readDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const size_t units = std::min<size_t>(info.nDebugStringLength, kMaxDebugString);
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        SIZE_T read = 0;
        ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * 2, &read);
        std::string narrow;
        // The count read is in bytes, two per unit. Narrowing each unit to one char keeps ASCII
        // text as it is.
        for (size_t i = 0; i < read / 2 && text[i]; ++i)
            narrow += char(text[i]);
        return narrow;
    }
    std::string text(units, '\0');
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &read);
    // A failed read leaves 0 bytes and so an empty line. Cutting at the terminator keeps a line's
    // own newline as its last character.
    text.resize(read);
    if (const size_t end = text.find('\0'); end != std::string::npos)
        text.resize(end);
    return text;
}

}  // namespace

std::wstring OrvaneProcess::programPath() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return folderOf(self) + L"\\OrvaneRemote.exe";
}

OrvaneProcess::OrvaneProcess(const LaunchOptions& options) {
    std::wstring commandLine = L"\"" + programPath() + L"\"";
    if (!options.arguments.empty())
        commandLine += L" " + options.arguments;
    // Stays in force until the constructor returns, which is after result.get(), so the child has
    // already inherited the changed variables.
    ScopedEnvironment scoped(options.environment);
    std::promise<PROCESS_INFORMATION> created;
    auto result = created.get_future();
    // The promise is captured by reference, so both paths must set it before the constructor can
    // go on. The command line is a mutable copy because CreateProcessW may write into it.
    debugger_ = std::thread([this, commandLine, &created]() mutable {
        STARTUPINFOW startup{sizeof(startup)};
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(programPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &info)) {
            // Still all zero here, so process_ stays null and started() reports false.
            created.set_value(info);
            return;
        }
        CloseHandle(info.hThread);
        created.set_value(info);
        debugLoop(std::move(commandLine));
    });
    const PROCESS_INFORMATION info = result.get();
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

void OrvaneProcess::debugLoop(std::wstring) {
    bool firstBreakpoint = true;
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE))
            return;
        // Answering an exception with DBG_CONTINUE would swallow it before the program's own
        // handlers saw it.
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile)
                    CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                // The debugger owns the file handle of each load event and has to close it.
                if (event.u.LoadDll.hFile)
                    CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                std::string text = readDebugString(process_, event.u.DebugString);
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(std::move(text));
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint is ours; every other exception is the program's own.
                if (firstBreakpoint &&
                    event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT)
                    firstBreakpoint = false;
                else
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                break;
            default:
                break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
        // Checked after the continue, since the process cannot finish exiting while its last event
        // is unanswered.
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
            return;
    }
}

OrvaneProcess::~OrvaneProcess() {
    if (process_ != nullptr) {
        if (!close()) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
    }
    // Joined before the handle is closed, because the thread reads the debuggee's memory through
    // process_.
    if (debugger_.joinable())
        debugger_.join();
    if (process_ != nullptr)
        CloseHandle(process_);
}

HWND OrvaneProcess::mainWindow(DWORD timeoutMs) {
    // A window once found is kept; after a timeout the next call searches again.
    if (main_ == nullptr && process_ != nullptr) {
        waitUntil([&] { return (main_ = findTopWindow(id_, kMainWindowClass)) != nullptr; },
                  timeoutMs);
    }
    return main_;
}

void OrvaneProcess::waitIdle() {
    constexpr DWORD kIdleTimeoutMs = 5000;
    constexpr DWORD kPaintSettleMs = 300;  // children paint after their parent's erase
    if (process_ != nullptr)
        WaitForInputIdle(process_, kIdleTimeoutMs);
    // WaitForInputIdle waits only for the first idle state, so on later calls this pause does the
    // waiting.
    Sleep(kPaintSettleMs);
}

bool OrvaneProcess::close(DWORD timeoutMs) {
    if (exitCode())
        return true;
    HWND main = findTopWindow(id_, kMainWindowClass);
    if (main == nullptr)
        return false;
    // Posted, not sent, so a hung window cannot block the test past the timeout.
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

std::optional<DWORD> OrvaneProcess::exitCode() const {
    DWORD code = 0;
    // The zero wait comes first because GetExitCodeProcess also succeeds for a running process,
    // with STILL_ACTIVE as the code.
    if (process_ == nullptr || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
        return std::nullopt;
    return code;
}

std::vector<std::string> OrvaneProcess::debugLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

uint16_t OrvaneProcess::hostPort(DWORD timeoutMs) const {
    const std::string prefix = std::string(kDebugPrefix) + kUdpPortLine;
    uint16_t port = 0;
    waitUntil(
        [&] {
            for (const std::string& line : debugLines()) {
                if (line.rfind(prefix, 0) == 0)
                    port = static_cast<uint16_t>(
                        std::strtoul(line.c_str() + prefix.size(), nullptr, 10));
            }
            // An early exit ends the wait at once, with 0 if no port line had come.
            return port != 0 || exitCode().has_value();
        },
        timeoutMs);
    return port;
}

}  // namespace ovwin
