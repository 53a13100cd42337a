#include "debug_lines.h"

#include "test_framework.h"

#include <windows.h>

#include <cstdio>

std::string Ascii(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string Line(const std::string& outcome, const std::wstring& path)
{
    return "Palvex_U: GetProductVersion: " + outcome + ": \"" + Ascii(path) + "\"\n";
}

std::string NoVersionLine(const std::wstring& path)
{
    DWORD handle = 0;
    REQUIRE(GetFileVersionInfoSizeW(path.c_str(), &handle) == 0);
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", GetLastError());
    return Line("no version resource, or the file cannot be read (error " + std::string(code) + ")", path);
}
