/*
 * Builds version resources as trees of blocks, turns a tree into bytes in the 32-bit or the 16-bit
 * form, and puts such bytes into a copy of a file. Both serializers reserve the header, append
 * key, value and children, and fill in the total length last, when it is known. Layout goes the
 * other way for the 32-bit form: it lists where each block lies, so that a caller can find a field
 * by key and change it with PutWord.
 */
#include "version_resource.h"

#include <stdexcept>

namespace {

void Align4(std::vector<BYTE>& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

size_t Aligned4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

// Lists a block before its children, depth first. For a root keyed VS_VERSION_INFO at 0, the 15
// characters end at 36, the terminator at 38, so the value starts at 40; its 52 bytes put the
// first child at 92.
void Walk(const std::vector<BYTE>& bytes, size_t at, std::vector<PlacedBlock>& out)
{
    size_t length = WordAt(bytes, at);
    size_t value_length = WordAt(bytes, at + 2);
    WORD type = WordAt(bytes, at + 4);
    std::wstring key;
    size_t p = at + 6;
    for (; WordAt(bytes, p) != 0; p += 2)
        key += wchar_t(WordAt(bytes, p));
    size_t value_at = Aligned4(p + 2);
    out.push_back({at, length, key, value_at});
    // A text value's length counts characters of two bytes, a binary one's counts bytes.
    size_t child = Aligned4(value_at + value_length * (type == 1 ? 2 : 1));
    while (child + 6 <= at + length) {
        Walk(bytes, child, out);
        // A block's length leaves out the padding before its next sibling, so the sum is rounded
        // up.
        child = Aligned4(child + WordAt(bytes, child));
    }
}

} // namespace

WORD WordAt(const std::vector<BYTE>& bytes, size_t at)
{
    // Low byte first; at() throws when the offset lies outside the bytes.
    return WORD(bytes.at(at) | (bytes.at(at + 1) << 8));
}

void PutWord(std::vector<BYTE>& bytes, size_t at, WORD value)
{
    bytes.at(at) = BYTE(value & 0xFF);
    bytes.at(at + 1) = BYTE(value >> 8);
}

std::vector<PlacedBlock> Layout(const std::vector<BYTE>& bytes)
{
    std::vector<PlacedBlock> blocks;
    Walk(bytes, 0, blocks);
    return blocks;
}

// The reference points into the caller's vector and is valid only as long as that vector is
// unchanged.
const PlacedBlock& Block(const std::vector<PlacedBlock>& blocks, const std::wstring& key)
{
    for (const PlacedBlock& b : blocks) {
        if (b.key == key)
            return b;
    }
    throw std::logic_error("no such block");
}

// The header is two words, total and value length. The value length is counted here, so the
// block's value_length and length_override have no effect.
std::vector<BYTE> Serialize16(const VersionResourceBlock& block)
{
    std::vector<BYTE> bytes(4, 0);
    bool text = block.type == 1;
    for (wchar_t c : block.key)
        bytes.push_back(BYTE(c));
    bytes.push_back(0);
    Align4(bytes);
    size_t value_bytes = 0;
    if (text) {
        // Keeps the low byte of each two-byte character: "1.0" with its terminator shrinks from 8
        // bytes to 4.
        for (size_t i = 0; i + 1 < block.value.size(); i += 2, ++value_bytes)
            bytes.push_back(block.value[i]);
    } else {
        bytes.insert(bytes.end(), block.value.begin(), block.value.end());
        value_bytes = block.value.size();
    }
    for (const VersionResourceBlock& child : block.children) {
        Align4(bytes);
        std::vector<BYTE> child_bytes = Serialize16(child);
        bytes.insert(bytes.end(), child_bytes.begin(), child_bytes.end());
    }
    PutWord(bytes, 0, WORD(bytes.size()));
    PutWord(bytes, 2, WORD(value_bytes));
    return bytes;
}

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
    // "1.0" gives 4 with the terminator, 3 without.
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

    // This block and its tables keep the default text type and a value length of 0, having only
    // children.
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
        // The child pads from its own offset 0, which stays right in the parent only because it is
        // placed at a multiple of 4.
        std::vector<BYTE> child_bytes = Serialize(child);
        bytes.insert(bytes.end(), child_bytes.begin(), child_bytes.end());
    }
    // An override changes only the stored number; the bytes and the place of later siblings stay
    // as they are.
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
    // EndUpdateResourceW stands first so that it runs even after a failed update, closing the
    // handle and discarding the changes.
    if (!EndUpdateResourceW(update, !written) || !written)
        throw std::runtime_error("cannot write the version resource");
}
