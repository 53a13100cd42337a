// The signed plug-ins of a release, as Windows sees them: WinVerifyTrust
// accepts each, refuses a copy with one byte of code changed and finds no
// signature on the DLLs as built; and the example installer built from the
// Debian package's files answers with them.
#include "fixtures.h"
#include "installer.h"
#include "plugin.h"

#include "test_framework.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const wchar_t* const kTargets[] = {L"x86-unicode", L"amd64-unicode"};

// The folder made by signed-release.
std::wstring Release(const std::wstring& name)
{
    std::wstring path = EnvironmentPath(L"PALVEX_SIGNED_RELEASE") + L"\\" + name;
    // The example names a file by what follows the last backslash.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring SignedPlugin(const std::wstring& target)
{
    return Release(L"out\\Palvex_U-" PALVEX_VERSION L"\\Plugins\\" + target + L"\\Palvex_U.dll");
}

std::wstring BuiltPlugin(const std::wstring& target)
{
    return EnvironmentPath(L"PALVEX_DIST") + L"\\Plugins\\" + target + L"\\Palvex_U.dll";
}

// As an installer's loader checks a file: no UI, no revocation lookup.
LONG VerifyTrust(const std::wstring& path)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return result;
}

std::vector<char> ReadBytes(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    REQUIRE(file);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A copy of the file with one byte in the middle of its first code section
// inverted.
std::wstring CodeByteChanged(const std::wstring& path, const ScratchFolder& folder)
{
    std::vector<char> bytes = ReadBytes(path);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos->e_lfanew);
    // The section table follows the optional header, whatever its width.
    auto section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const char*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    size_t at = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections && at == 0; ++i, ++section) {
        if (section->Characteristics & IMAGE_SCN_CNT_CODE)
            at = section->PointerToRawData + std::min(section->SizeOfRawData, section->Misc.VirtualSize) / 2;
    }
    REQUIRE(at != 0);
    REQUIRE(at < bytes.size());
    bytes[at] = char(~bytes[at]);
    std::wstring copy = folder.File(L"Palvex_U.dll");
    std::ofstream(copy.c_str(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return copy;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

TEST_CASE("WinVerifyTrust accepts each signed plug-in and refuses a changed or unsigned one")
{
    for (const wchar_t* target : kTargets) {
        INFO(Narrow(target));
        ScratchFolder folder;
        CHECK(VerifyTrust(SignedPlugin(target)) == 0);
        CHECK(VerifyTrust(CodeByteChanged(SignedPlugin(target), folder)) == LONG(TRUST_E_BAD_DIGEST));
        CHECK(VerifyTrust(BuiltPlugin(target)) == LONG(TRUST_E_NOSIGNATURE));
    }
}

TEST_CASE("the example built from the package's files answers with the signed plug-in")
{
    const struct {
        std::wstring file;
        std::wstring message;
    } cases[] = {
        {Release(L"sample.dll"), L"ProductVersion of sample.dll: 1.2.3.4"},
        {SignedPlugin(PALVEX_NSIS_TARGET), L"ProductVersion of Palvex_U.dll: " PALVEX_VERSION},
        {Release(L"missing.dll"), L"missing.dll does not exist"},
    };
    for (const auto& c : cases) {
        INFO(Narrow(c.file));
        ScratchFolder folder;
        std::wstring result = folder.File(L"example.txt");
        REQUIRE(RunInstaller(Release(L"example.exe"),
                             {{L"PALVEX_EXAMPLE_FILE", c.file}, {L"PALVEX_EXAMPLE_RESULT", result}}) == 0);
        CHECK(ReadUtf16File(result) == c.message);
    }
}
