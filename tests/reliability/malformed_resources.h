// Version resources, well formed and broken, each with the one answer the
// module's check gives for it: the table that runs against the check itself
// and, for some of its rows, through real files.
#pragma once

#include "value_check.h"
#include "version_resource.h"

#include <string>
#include <vector>

extern const std::wstring product_version;

VersionResourceBlock Table(const std::wstring& name, std::vector<VersionResourceBlock> entries);
VersionResourceBlock VarFileInfo();
// VS_VERSION_INFO holding the tables, then VarFileInfo if asked.
VersionResourceBlock Root(std::vector<VersionResourceBlock> tables, bool var_file_info = false);
VersionResourceBlock Entry(const std::wstring& key, const std::wstring& value, bool terminated = true);
// The block with a terminated text value, its value length in characters.
VersionResourceBlock Carrying(VersionResourceBlock block, const std::wstring& text);
// VarFileInfo, its Translation holding a value of that many bytes.
VersionResourceBlock VarFileInfoOf(size_t translation_bytes);
// CompanyName, then ProductVersion.
std::vector<VersionResourceBlock> Usual();

// What the check says of a resource, and the value when it finds one.
struct Expect {
    ValueCheck check;
    std::wstring text;
};

inline Expect Exactly(const std::wstring& text) { return {ValueCheck::found, text}; }
// Sound along the lookup's path, with no such table, entry or value.
inline Expect Absent() { return {ValueCheck::absent, L""}; }
// A block the lookup reads cannot be trusted, or the value is not terminated
// inside its entry.
inline Expect Malformed() { return {ValueCheck::malformed, L""}; }

struct MalformedCase {
    std::string what;
    std::vector<BYTE> bytes;
    Expect expect;
};

std::vector<MalformedCase> MalformedCases();

// The case of that name; throws when there is none.
const MalformedCase& CaseNamed(const std::vector<MalformedCase>& cases, const std::string& what);

// What the version buffer holds once the platform has read the resource into
// the module's all-ones block: the resource's bytes, the fill up to the
// platform's size (twice the resource and 4 bytes), and the signature at the
// root's declared length where it fits.
std::vector<BYTE> PlatformBuffer(const std::vector<BYTE>& resource);
