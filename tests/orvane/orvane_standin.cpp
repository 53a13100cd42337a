#include "orvane_standin.h"

#include "orvane.h"
#include "win_util.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#ifndef ORVANE_STANDIN_SERVER
#error "ORVANE_STANDIN_SERVER must give the Windows path of orvane_server.exe"
#endif
#ifndef ORVANE_STANDIN_PROXY
#error "ORVANE_STANDIN_PROXY must give the Windows path of orvane_proxy.dll"
#endif

namespace orvane_standin {
namespace {

std::wstring guid_text(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring class_key()
{
    return L"Software\\Classes\\CLSID\\" + guid_text(CLSID_OrvaneService);
}

// The proxy DLL's factory class, as orvane_proxy.c sets it.
std::wstring proxy_class_key()
{
    return L"Software\\Classes\\CLSID\\" + guid_text(IID_IOrvaneService);
}

std::wstring interface_key(REFIID iid)
{
    return L"Software\\Classes\\Interface\\" + guid_text(iid);
}

std::wstring windows_path(const char* utf8)
{
    std::wstring path = from_utf8(utf8);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// view: 0 for the calling process's own registry view, or KEY_WOW64_32KEY.
LONG set_string(const std::wstring& key_path, const wchar_t* name, const std::wstring& value, REGSAM view = 0)
{
    reg_key key;
    LONG rc = key.create(HKEY_LOCAL_MACHINE, key_path, KEY_SET_VALUE | view);
    if (rc != ERROR_SUCCESS)
        return rc;
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG delete_tree(const std::wstring& key_path, REGSAM view = 0)
{
    reg_key key;
    LONG rc = key.open(HKEY_LOCAL_MACHINE, key_path, KEY_ALL_ACCESS | view);
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteTreeW(key.get(), nullptr);
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), view, 0);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// The server's class for the mode, the proxy/stub DLL at proxy and both
// interfaces, as one registry view holds them.
HRESULT register_classes(mode behaviour, const std::wstring& proxy, REGSAM view)
{
    struct value {
        std::wstring key;
        const wchar_t* name;
        std::wstring data;
    };
    const std::wstring proxy_clsid = guid_text(IID_IOrvaneService);
    const std::wstring service = interface_key(IID_IOrvaneService);
    const std::wstring registration = interface_key(IID_IOrvaneRegistration);
    const value values[] = {
        {class_key(), nullptr, L"Orvane service stand-in"},
        {class_key() + L"\\LocalServer32", nullptr,
         L"\"" + server_path() + L"\" " + std::wstring(mode_word(behaviour))},
        {proxy_class_key(), nullptr, L"Orvane proxy/stub"},
        {proxy_class_key() + L"\\InprocServer32", nullptr, proxy},
        {proxy_class_key() + L"\\InprocServer32", L"ThreadingModel", L"Both"},
        {service, nullptr, L"IOrvaneService"},
        {service + L"\\ProxyStubClsid32", nullptr, proxy_clsid},
        {service + L"\\NumMethods", nullptr, L"8"},
        {registration, nullptr, L"IOrvaneRegistration"},
        {registration + L"\\ProxyStubClsid32", nullptr, proxy_clsid},
        {registration + L"\\NumMethods", nullptr, L"14"},
    };
    for (const value& v : values)
        if (LONG rc = set_string(v.key, v.name, v.data, view))
            return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

HRESULT remove_proxy_keys(REGSAM view)
{
    for (const std::wstring& key :
         {proxy_class_key(), interface_key(IID_IOrvaneService), interface_key(IID_IOrvaneRegistration)})
        if (LONG rc = delete_tree(key, view))
            return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

std::wstring log_path()
{
    return read_string(HKEY_LOCAL_MACHINE, settings_key, log_file_value);
}

class bstr {
public:
    explicit bstr(const std::wstring& text)
        : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~bstr() { SysFreeString(s_); }
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;
    BSTR get() const { return s_; }

private:
    BSTR s_;
};

HRESULT connect(com_ptr<IOrvaneRegistration>& registration)
{
    com_ptr<IOrvaneService> service;
    HRESULT hr = CoCreateInstance(CLSID_OrvaneService, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvaneService,
                                  service.put_void());
    if (FAILED(hr))
        return hr;
    com_ptr<IUnknown> object;
    hr = service->GetRegistrationObject(object.put());
    if (FAILED(hr))
        return hr;
    if (!object)
        return E_POINTER;
    return object->QueryInterface(IID_IOrvaneRegistration, registration.put_void());
}

std::wstring proxy_path()
{
    return windows_path(ORVANE_STANDIN_PROXY);
}

} // namespace

std::wstring server_path()
{
    return windows_path(ORVANE_STANDIN_SERVER);
}

std::wstring default_log_path()
{
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    return std::wstring(dir) + L"orvane_standin.log";
}

HRESULT install(mode behaviour, const std::wstring& log_file)
{
    stop_servers();
    HRESULT hr = register_classes(behaviour, proxy_path(), 0);
    if (FAILED(hr))
        return hr;
    return HRESULT_FROM_WIN32(set_string(settings_key, log_file_value, log_file));
}

HRESULT install_32bit_view(mode behaviour, const std::wstring& proxy32)
{
    return register_classes(behaviour, proxy32, KEY_WOW64_32KEY);
}

HRESULT remove_32bit_view()
{
    HRESULT hr = HRESULT_FROM_WIN32(delete_tree(class_key(), KEY_WOW64_32KEY));
    HRESULT proxy = remove_proxy_keys(KEY_WOW64_32KEY);
    return FAILED(hr) ? hr : proxy;
}

HRESULT remove_class()
{
    return HRESULT_FROM_WIN32(delete_tree(class_key()));
}

HRESULT remove_proxy()
{
    return remove_proxy_keys(0);
}

HRESULT uninstall()
{
    HRESULT hr = remove_class();
    HRESULT proxy = remove_proxy();
    if (SUCCEEDED(hr))
        hr = proxy;
    reg_key key;
    if (key.open(HKEY_LOCAL_MACHINE, settings_key, KEY_SET_VALUE) == ERROR_SUCCESS) {
        LONG rc = RegDeleteValueW(key.get(), log_file_value);
        if (SUCCEEDED(hr) && rc != ERROR_FILE_NOT_FOUND)
            hr = HRESULT_FROM_WIN32(rc);
    }
    return hr;
}

HRESULT register_product(const std::wstring& name, long flags)
{
    com_ptr<IOrvaneRegistration> registration;
    HRESULT hr = connect(registration);
    if (FAILED(hr))
        return hr;
    return registration->RegisterProduct(bstr(name).get(), flags);
}

HRESULT is_product_registered(const std::wstring& name, bool& registered)
{
    registered = false;
    com_ptr<IOrvaneRegistration> registration;
    HRESULT hr = connect(registration);
    if (FAILED(hr))
        return hr;
    LONG answer = 0;
    hr = registration->IsProductRegistered(bstr(name).get(), &answer);
    registered = SUCCEEDED(hr) && answer != 0;
    return hr;
}

bool product_in_store(const std::wstring& name)
{
    reg_key key;
    if (key.open(HKEY_LOCAL_MACHINE, products_key) != ERROR_SUCCESS)
        return false;
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

HRESULT clear_products()
{
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, products_key);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> lines;
    std::wstring path = log_path();
    if (path.empty())
        return lines;
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return lines;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    // A line still being written has no end yet and is left for the next read.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::size_t len = end - start;
        if (len > 0 && text[end - 1] == '\r')
            --len;
        lines.emplace_back(text, start, len);
    }
    return lines;
}

void clear_log()
{
    std::wstring path = log_path();
    if (path.empty())
        return;
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<std::size_t> wait_for_line(std::string_view line, std::size_t from, unsigned timeout_ms)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        std::vector<std::string> lines = log_lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i] == line)
                return i;
        if (GetTickCount64() >= deadline) {
            std::printf("no line \"%.*s\" within %u ms; the server's log:\n", static_cast<int>(line.size()),
                        line.data(), timeout_ms);
            for (const std::string& text : lines)
                std::printf("  %s\n", text.c_str());
            std::fflush(stdout);
            return std::nullopt;
        }
        Sleep(20);
    }
}

unsigned stop_servers(unsigned timeout_ms)
{
    std::vector<std::wstring> pids;
    {
        reg_key key;
        if (key.open(HKEY_LOCAL_MACHINE, servers_key) != ERROR_SUCCESS)
            return 0;
        wchar_t name[32];
        DWORD length = 32;
        for (DWORD i = 0; RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr)
                          == ERROR_SUCCESS;
             ++i, length = 32)
            pids.emplace_back(name, length);
    }

    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    unsigned stopped = 0;
    for (const std::wstring& pid : pids) {
        // The event exists only while that stand-in runs, so a reused
        // process id never leads to another program.
        unique_handle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(stop_event_prefix) + pid).c_str()));
        unique_handle process(
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::wcstoul(pid.c_str(), nullptr, 10))));
        if (stop && process) {
            ++stopped;
            SetEvent(stop.get());
            ULONGLONG now = GetTickCount64();
            DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
                // Termination is asynchronous: a process that still runs could
                // yet write to the log.
                TerminateProcess(process.get(), 1);
                WaitForSingleObject(process.get(), 10000);
            }
        }
        reg_key key;
        if (key.open(HKEY_LOCAL_MACHINE, servers_key, KEY_SET_VALUE) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), pid.c_str());
    }
    return stopped;
}

} // namespace orvane_standin
