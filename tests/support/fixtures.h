// Files the tests read: built fixtures and scratch copies.
#pragma once

#include <string>

// A fixture built into the folder named by PALVEX_FIXTURES.
std::wstring Fixture(const std::wstring& name);

// A fresh folder under the temporary folder (or under `parent`), removed with
// its files.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& parent = L"");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};
