#include "version_resource.h"

#include <stdexcept>

namespace {

void Align4(std::vector<BYTE>& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

void PutWord(std::vector<BYTE>& bytes, size_t at, WORD value)
{
    bytes[at] = BYTE(value & 0xFF);
    bytes[at + 1] = BYTE(value >> 8);
}

} // namespace

std::vector<BYTE> TextValue(const std::wstring& text, bool terminated)
{
    std::vector<BYTE> bytes;
    for (wchar_t c : text) {
        bytes.push_back(BYTE(c & 0xFF));
        bytes.push_back(BYTE(c >> 8));
    }
    if (terminated) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

VersionResourceBlock StringEntry(const std::wstring& key, const std::wstring& value, bool terminated)
{
    VersionResourceBlock entry;
    entry.key = key;
    entry.value = TextValue(value, terminated);
    entry.value_length = WORD(value.size() + (terminated ? 1 : 0));
    entry.type = 1;
    return entry;
}

VersionResourceBlock VersionInfo(const std::vector<std::pair<std::wstring, std::vector<VersionResourceBlock>>>& tables)
{
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = 0x00010002;
    fixed.dwFileVersionLS = 0x00030004;
    fixed.dwProductVersionMS = 0x00010002;
    fixed.dwProductVersionLS = 0x00030004;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_DLL;

    VersionResourceBlock root;
    root.key = L"VS_VERSION_INFO";
    root.type = 0;
    root.value.assign(reinterpret_cast<BYTE*>(&fixed), reinterpret_cast<BYTE*>(&fixed + 1));
    root.value_length = WORD(sizeof fixed);

    VersionResourceBlock string_file_info;
    string_file_info.key = L"StringFileInfo";
    for (const auto& [name, entries] : tables) {
        VersionResourceBlock table;
        table.key = name;
        table.children = entries;
        string_file_info.children.push_back(table);
    }
    root.children.push_back(string_file_info);
    return root;
}

std::vector<BYTE> Serialize(const VersionResourceBlock& block)
{
    std::vector<BYTE> bytes(6, 0);
    PutWord(bytes, 2, block.value_length);
    PutWord(bytes, 4, block.type);
    std::vector<BYTE> key = TextValue(block.key);
    bytes.insert(bytes.end(), key.begin(), key.end());
    Align4(bytes);
    bytes.insert(bytes.end(), block.value.begin(), block.value.end());
    for (const VersionResourceBlock& child : block.children) {
        Align4(bytes);
        std::vector<BYTE> child_bytes = Serialize(child);
        bytes.insert(bytes.end(), child_bytes.begin(), child_bytes.end());
    }
    PutWord(bytes, 0, block.length_override.value_or(WORD(bytes.size())));
    return bytes;
}

void WriteVersionResource(const std::wstring& template_file, const std::wstring& target,
                          const std::vector<BYTE>& resource)
{
    if (!CopyFileW(template_file.c_str(), target.c_str(), FALSE))
        throw std::runtime_error("cannot copy the template file");
    HANDLE update = BeginUpdateResourceW(target.c_str(), FALSE);
    if (update == nullptr)
        throw std::runtime_error("cannot open the file's resources");
    BOOL written = UpdateResourceW(update, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   const_cast<BYTE*>(resource.data()), DWORD(resource.size()));
    if (!EndUpdateResourceW(update, !written) || !written)
        throw std::runtime_error("cannot write the version resource");
}
