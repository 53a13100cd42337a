// Costs inside one process, without the installer around them:
//   loaded_*  GetProductVersion with the module loaded once, beside the bare
//             version API sequence it wraps;
//   cycle_*   load + call + unload of a module, the work an installer does
//             for every plug-in call.
// Paths come from the environment (Windows form):
//   PALVEX_BENCH_PLUGIN   the shipped module
//   PALVEX_BENCH_FILE     a file that declares a ProductVersion
//   PALVEX_BENCH_PLUGINS  folder of the empty plug-ins
// Prints "name microseconds-per-call" once per run; the report takes medians.
#include "../tests/support/owner.h"
#include "host_stack.h"
#include "timing.h"

#include <winver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int runs = 7;
const wchar_t product_version_query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";

std::wstring Environment(const wchar_t* name)
{
    static wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

[[noreturn]] void Fail(const char* what)
{
    std::printf("error %s (%lu)\n", what, GetLastError());
    std::exit(1);
}

// Something the compiler cannot drop.
const void* volatile sink;

// The platform calls GetProductVersion is built on, and nothing else.
void BareProductVersion(const wchar_t* file)
{
    DWORD handle;
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    HeapBlock data(HeapAlloc(GetProcessHeap(), 0, size));
    GetFileVersionInfoW(file, 0, size, data.get());
    void* value = nullptr;
    UINT length = 0;
    VerQueryValueW(data.get(), product_version_query, &value, &length);
    sink = value;
}

wchar_t variables[25 * BenchStack::string_size];
void* extra[8];

// One command call as the installer makes it: push the path, call, pop the
// answer. Returns what was popped.
std::wstring CallWithPath(PluginCommand command, const wchar_t* file)
{
    BenchStack stack;
    stack.Push(file);
    command(nullptr, BenchStack::string_size, variables, stack.top(), extra);
    std::wstring answer;
    stack.Pop(answer);
    return answer;
}

void CallOnly(PluginCommand command)
{
    command(nullptr, BenchStack::string_size, variables, nullptr, extra);
}

PluginCommand Command(HMODULE module, const char* name)
{
    auto command = reinterpret_cast<PluginCommand>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (command == nullptr)
        Fail(name);
    return command;
}

void LoadedBench(const std::wstring& plugin, const std::wstring& file)
{
    LoadedModule module(LoadLibraryW(plugin.c_str()));
    if (!module)
        Fail("LoadLibraryW of the module");
    PluginCommand command = Command(module.get(), "GetProductVersion");
    std::printf("check loaded %ls\n", CallWithPath(command, file.c_str()).c_str());

    const int calls = 200;
    const wchar_t* path = file.c_str();
    for (int run = 0; run < runs; ++run) {
        Report("loaded_export", TimePerCall(calls, [&] {
            BenchStack stack;
            stack.Push(path);
            command(nullptr, BenchStack::string_size, variables, stack.top(), extra);
            std::wstring answer;
            stack.Pop(answer);
        }));
        Report("loaded_bare", TimePerCall(calls, [&] { BareProductVersion(path); }));
        // The answer "nothing" has a cost of its own: the size query fails.
        Report("loaded_absent", TimePerCall(calls, [&] { CallWithPath(command, L"Z:\\no\\such\\file.dll"); }));
    }
}

// Where the version API's time goes: the size query alone opens and maps the
// file, and GetFileVersionInfoW does it again. "datafile_once" gets the same
// value with one data-file mapping; "file_read" only opens and reads the whole
// file, the least any way of reading the resource must do.
void VersionParts(const std::wstring& file)
{
    const wchar_t* path = file.c_str();
    auto datafile_once = [path]() -> const wchar_t* {
        LoadedModule image(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (!image)
            return nullptr;
        const wchar_t* result = nullptr;
        // 16: RT_VERSION, spelled wide.
        HRSRC resource = FindResourceW(image.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
        DWORD size = resource != nullptr ? SizeofResource(image.get(), resource) : 0;
        const void* source = size != 0 ? LockResource(LoadResource(image.get(), resource)) : nullptr;
        HeapBlock data(source != nullptr ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr);
        if (data) {
            std::memcpy(data.get(), source, size);
            void* value = nullptr;
            UINT length = 0;
            if (VerQueryValueW(data.get(), product_version_query, &value, &length))
                result = static_cast<const wchar_t*>(value);
            sink = result;
        }
        return result;
    };
    std::printf("check datafile_once %s\n", datafile_once() != nullptr ? "found" : "missing");
    const int calls = 200;
    for (int run = 0; run < 3; ++run) {
        Report("version_size_only", TimePerCall(calls, [path] {
            DWORD handle;
            sink = reinterpret_cast<void*>(ULONG_PTR(GetFileVersionInfoSizeW(path, &handle)));
        }));
        Report("version_datafile_once", TimePerCall(calls, datafile_once));
        Report("version_file_read", TimePerCall(calls, [path] {
            UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file)
                return;
            DWORD size = GetFileSize(file.get(), nullptr);
            HeapBlock data(HeapAlloc(GetProcessHeap(), 0, size));
            DWORD read = 0;
            if (data && ReadFile(file.get(), data.get(), size, &read, nullptr))
                sink = data.get();
        }));
    }
}

// Load + call + unload, as the installer does per call; "nocall" leaves out
// the call, so that attach and detach stand alone.
void CycleBench(const char* name, const std::wstring& dll, const char* export_name,
                const std::wstring& file, bool call, int calls)
{
    const wchar_t* path = dll.c_str();
    std::string row = std::string("cycle_") + name;
    Report(row.c_str(), TimePerCall(calls, [&] {
        LoadedModule module(LoadLibraryW(path));
        if (!module)
            Fail(name);
        if (call) {
            PluginCommand command = Command(module.get(), export_name);
            if (file.empty())
                CallOnly(command);
            else
                CallWithPath(command, file.c_str());
        }
    }));
}

void CycleBenches(const std::wstring& plugin, const std::wstring& plugins, const std::wstring& file,
                  const char* suffix, int calls)
{
    struct Variant {
        const char* name;
        const wchar_t* dll;
    };
    const Variant variants[] = {
        {"floor", L"BenchFloor.dll"},       {"floor_version", L"BenchVersion.dll"},
        {"floor_ole32", L"BenchOle32.dll"}, {"floor_oleaut32", L"BenchOleaut32.dll"},
        {"floor_imports", L"BenchImports.dll"},
    };
    for (int run = 0; run < 3; ++run) {
        std::string name = std::string("palvex") + suffix;
        CycleBench(name.c_str(), plugin, "GetProductVersion", file, true, calls);
        name = std::string("palvex_nocall") + suffix;
        CycleBench(name.c_str(), plugin, nullptr, L"", false, calls);
        for (const Variant& variant : variants) {
            name = std::string(variant.name) + suffix;
            CycleBench(name.c_str(), plugins + L"\\" + variant.dll, "Call", L"", true, calls);
        }
    }
}

// The preferred base from the header against where the loader put it.
void ReportBase(const std::wstring& plugin)
{
    LoadedModule module(LoadLibraryW(plugin.c_str()));
    if (!module)
        Fail("LoadLibraryW of the module");
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module.get());
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const BYTE*>(module.get())
                                                          + dos->e_lfanew);
    std::printf("base loaded=0x%08lx preferred=0x%08lx\n",
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(module.get())),
                static_cast<unsigned long>(nt->OptionalHeader.ImageBase));
}

} // namespace

int main()
{
    std::wstring plugin = Environment(L"PALVEX_BENCH_PLUGIN");
    std::wstring file = Environment(L"PALVEX_BENCH_FILE");
    std::wstring plugins = Environment(L"PALVEX_BENCH_PLUGINS");
    if (plugin.empty() || file.empty() || plugins.empty())
        Fail("PALVEX_BENCH_PLUGIN, PALVEX_BENCH_FILE and PALVEX_BENCH_PLUGINS must be set");
    std::printf("frequency_us_per_tick %.6f\n", MicrosecondsPerTick());
    std::printf("resident_at_start ole32=%d oleaut32=%d version=%d\n",
                GetModuleHandleW(L"ole32.dll") != nullptr, GetModuleHandleW(L"oleaut32.dll") != nullptr,
                GetModuleHandleW(L"version.dll") != nullptr);
    ReportBase(plugin);
    LoadedBench(plugin, file);
    VersionParts(file);
    // First with ole32 and oleaut32 absent from the process (each load brings
    // them in and takes them out again), then with them resident, as they are
    // in an installer.
    CycleBenches(plugin, plugins, file, "_cold", 30);
    if (LoadLibraryW(L"ole32.dll") == nullptr || LoadLibraryW(L"oleaut32.dll") == nullptr)
        Fail("LoadLibraryW of ole32/oleaut32");
    CycleBenches(plugin, plugins, file, "", 100);
    return 0;
}
