// The debug lines that GetProductVersion writes, as a test expects them.
#pragma once

#include <string>

// The path as the line shows it: the tests' paths are ASCII.
std::string Ascii(const std::wstring& text);

// The line for one call: what it met, then the path as it was given.
std::string Line(const std::string& outcome, const std::wstring& path);

// The line for a path without a version resource, with the platform's own
// error for that path, as the installer's call meets it.
std::string NoVersionLine(const std::wstring& path);
