// Version resources written byte by byte, well formed or not, into copies of a
// fixture file.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// One block of a version resource: length, value length, type, key, value,
// children. Lengths are computed unless overridden, so that a test can make
// them lie.
struct VersionResourceBlock {
    std::wstring key;
    std::vector<BYTE> value;
    WORD value_length = 0; // in the unit the block's type implies
    WORD type = 1;         // 1: text, 0: binary
    std::vector<VersionResourceBlock> children;
    std::optional<WORD> length_override;
};

std::vector<BYTE> TextValue(const std::wstring& text, bool terminated = true);

// A string entry of a string table: the value length counts characters,
// terminator included when there is one.
VersionResourceBlock StringEntry(const std::wstring& key, const std::wstring& value, bool terminated = true);

// VS_VERSION_INFO with a fixed-info value and one StringFileInfo holding one
// table per (name, entries) pair.
VersionResourceBlock VersionInfo(const std::vector<std::pair<std::wstring, std::vector<VersionResourceBlock>>>& tables);

std::vector<BYTE> Serialize(const VersionResourceBlock& block);

// The same layout in the 16-bit form: ANSI keys and text, no type field.
std::vector<BYTE> Serialize16(const VersionResourceBlock& block);

WORD WordAt(const std::vector<BYTE>& bytes, size_t at);
void PutWord(std::vector<BYTE>& bytes, size_t at, WORD value);

// Where a block of well-formed bytes lies.
struct PlacedBlock {
    size_t at;
    size_t length;
    std::wstring key;
    size_t value_at;
};

// Every block of well-formed bytes, in their order.
std::vector<PlacedBlock> Layout(const std::vector<BYTE>& bytes);

// The first block of the layout with the key; throws when there is none.
const PlacedBlock& Block(const std::vector<PlacedBlock>& blocks, const std::wstring& key);

// Copies template_file to target and sets its version resource to the bytes.
void WriteVersionResource(const std::wstring& template_file, const std::wstring& target,
                          const std::vector<BYTE>& resource);
