#include "fixtures.h"

#include "owner.h"
#include "plugin.h"

#include <windows.h>

#include <stdexcept>

std::wstring Fixture(const std::wstring& name)
{
    return EnvironmentPath(L"PALVEX_FIXTURES") + L"\\" + name;
}

namespace {

void RemoveTree(const std::wstring& path);

void RemoveFiles(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    FindSearch search(FindFirstFileW((path + L"\\*").c_str(), &found));
    if (!search)
        return;
    do {
        std::wstring name = found.cFileName;
        // Following these entries would recurse without end or climb out of the folder.
        if (name == L"." || name == L"..")
            continue;
        std::wstring full = path + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTree(full);
        else
            DeleteFileW(full.c_str());
    } while (FindNextFileW(search.get(), &found));
}

// The search is closed before the folder goes: an open one holds it.
void RemoveTree(const std::wstring& path)
{
    RemoveFiles(path);
    RemoveDirectoryW(path.c_str());
}

} // namespace

ScratchFolder::ScratchFolder(const std::wstring& parent)
{
    wchar_t temp[MAX_PATH];
    if (parent.empty())
        GetTempPathW(MAX_PATH, temp);
    else
        lstrcpynW(temp, (parent + L"\\").c_str(), MAX_PATH);
    // Process ids come back across runs, and a folder may outlive its run.
    static unsigned counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::wstring(temp) + L"palvex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(path_);
}
