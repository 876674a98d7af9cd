#pragma once
// Pictures as PNG files (libpng): the viewer's snapshot, and the tests that look at it.

#include <string>

#include "media/picture.hpp"

// Writes the BGRA picture as an 8-bit RGB PNG. Throws std::runtime_error with the file's name
// when it cannot be written or the picture is empty.
void writePng(const std::string& path, const ov::Picture& picture);

// Reads a PNG of any colour type into a BGRA picture. Throws std::runtime_error.
ov::Picture readPng(const std::string& path);
