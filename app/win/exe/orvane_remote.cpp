// OrvaneRemote.exe: every running copy is a host, and opens viewers on demand.

#include <windows.h>

#include "app/win/program.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return ovwin::runProgram(instance);
}
