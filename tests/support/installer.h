// Silent installers built by makensis, run from inside Wine.
#pragma once

#include "owner.h"

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// An installer built into the folder named by PALVEX_INSTALLERS.
std::wstring InstallerPath(const std::wstring& name);

// The string size of the installers under test, as the entry names it
// (PALVEX_NSIS_STRINGS: 1024 for the stock makensis, 8192 for the large one).
int StringSize();

// A started installer. The environment additions hold for this child only.
class InstallerProcess {
public:
    InstallerProcess(const std::wstring& path, const std::wstring& arguments,
                     const std::vector<std::pair<std::wstring, std::wstring>>& environment);
    // Ends the installer if it still runs.
    ~InstallerProcess();

    bool Running() const;
    DWORD id() const { return id_; }
    // The exit code, or -1 if it did not end within the time given.
    long Wait(DWORD milliseconds);

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// Runs the installer silently to its end (bounded) and returns its exit code.
long RunInstaller(const std::wstring& path,
                  const std::vector<std::pair<std::wstring, std::wstring>>& environment,
                  const std::wstring& arguments = L"/S");

std::wstring ReadUtf16File(const std::wstring& path);
std::vector<std::wstring> SplitLines(const std::wstring& text);

// A script's result file of "label<separator>value" lines, by label.
std::map<std::wstring, std::wstring> ReadLabelledLines(const std::wstring& path, wchar_t separator);
