#include "long_paths.h"

#include "plugin.h"

#include <windows.h>

#include <stdexcept>

namespace {

const size_t longest_name = 200;

std::wstring Prefixed(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

// The \\?\ prefix turns off all normalising: the folder is named with
// backslashes only.
std::wstring Backslashed(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

} // namespace

LongPaths::LongPaths(const std::wstring& file)
    : scratch_(Backslashed(EnvironmentPath(L"PALVEX_LONG_PATHS"))), file_(file),
      name_(file.substr(file.rfind(L'\\') + 1))
{
}

LongPaths::~LongPaths()
{
    // Deepest first; the scratch folder takes what is left.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        if (!DeleteFileW(Prefixed(*made).c_str()))
            RemoveDirectoryW(Prefixed(*made).c_str());
    }
}

bool LongPaths::Place(const std::wstring& folder)
{
    if (!CreateDirectoryW(Prefixed(folder).c_str(), nullptr))
        return false;
    made_.push_back(folder);
    std::wstring copy = folder + L"\\" + name_;
    if (!CopyFileW(file_.c_str(), Prefixed(copy).c_str(), TRUE)) {
        RemoveDirectoryW(Prefixed(folder).c_str());
        made_.pop_back();
        return false;
    }
    made_.push_back(copy);
    return true;
}

std::wstring LongPaths::Root(const std::wstring& tag)
{
    std::wstring root = scratch_.path() + L"\\" + tag;
    if (!CreateDirectoryW(root.c_str(), nullptr))
        throw std::runtime_error("cannot make a folder for long paths");
    made_.push_back(root);
    return root;
}

std::wstring LongPaths::Real(size_t length)
{
    std::wstring folder = Root(L"r" + std::to_wstring(length));
    // What the folders below the root take, with a backslash before each.
    size_t rest = length - (folder.size() + 1 + name_.size());
    if (length < folder.size() + 1 + name_.size() || rest == 1)
        throw std::runtime_error("no real path of that length here");
    while (rest > 0) {
        size_t name = rest <= longest_name + 1 ? rest - 1 : longest_name;
        if (rest - (name + 1) == 1)
            --name; // a folder needs two characters at least
        folder += L"\\" + std::wstring(name, L'a' + made_.size() % 26);
        rest -= name + 1;
        if (rest > 0) {
            if (!CreateDirectoryW(Prefixed(folder).c_str(), nullptr))
                throw std::runtime_error("cannot make a long path's folder");
            made_.push_back(folder);
        }
    }
    if (!Place(folder))
        throw std::runtime_error("the file cannot be placed at that length");
    return folder + L"\\" + name_;
}

std::wstring LongPaths::Deepest()
{
    if (!deepest_.empty())
        return deepest_;
    std::wstring folder = Root(L"deep");
    std::wstring copy;
    for (size_t name = longest_name; name > 0; name /= 2) {
        for (;;) {
            std::wstring next = folder + L"\\" + std::wstring(name, L'd');
            if (!Place(next))
                break;
            folder = next;
            copy = folder + L"\\" + name_;
        }
    }
    if (copy.empty())
        throw std::runtime_error("no copy can be placed");
    deepest_ = copy;
    return deepest_;
}

std::wstring LongPaths::Padded(size_t length)
{
    std::wstring deepest = Deepest();
    std::wstring path = deepest.substr(0, deepest.size() - name_.size());
    if (length < path.size() + name_.size())
        throw std::runtime_error("the padded path would be shorter than the deepest one");
    if ((length - path.size() - name_.size()) % 2 != 0)
        path += L"x\\..\\";
    while (path.size() + name_.size() < length)
        path += L".\\";
    return path + name_;
}
