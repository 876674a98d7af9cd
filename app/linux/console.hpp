#pragma once
// The output of the Linux programs: whole lines on stdout (status texts, statistics) and
// stderr (log lines), flushed at once so that a reader on a pipe sees each as it happens.
// Any thread: lines from several threads never interleave.

#include <string>

void printOut(const std::string& line);  // line + "\n" on stdout
void printErr(const std::string& text);  // text as it is (log lines carry their "\n")
