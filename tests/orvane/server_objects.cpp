#include "server_objects.h"

#include "orvane.h"
#include "server_log.h"
#include "server_store.h"
#include "win_util.h"

#include <new>
#include <string>
#include <utility>

using orvane_standin::mode;
using orvane_standin::to_utf8;

namespace orvane_server {
namespace {

// Bounds a hanging server, for runs that are not ended with wineserver -k.
constexpr DWORD hang_limit_ms = 300 * 1000;

// The server has one single-threaded apartment: everything below runs on
// its thread.
server_context context{};
DWORD class_cookie = 0;
LONG locks = 0;
bool used = false;

void lock_add()
{
    used = true;
    ++locks;
}

void lock_release()
{
    if (--locks != 0)
        return;
    // Revoked before the caller's last Release returns, so that the client's
    // next activation starts a new server instead of reaching this one.
    revoke_class();
    PostThreadMessageW(context.main_thread, WM_QUIT, 0, 0);
}

std::string iid_name(REFIID iid)
{
    if (iid == IID_IOrvaneService)
        return "IOrvaneService";
    if (iid == IID_IOrvaneRegistration)
        return "IOrvaneRegistration";
    if (iid == IID_IUnknown)
        return "IUnknown";
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return to_utf8(text);
}

// Every call logs its line before it does anything else.
void received(const std::string& line, bool may_wait = true)
{
    log_line(line);
    if (may_wait && context.behaviour == mode::slow)
        Sleep(2000);
}

std::wstring text_of(BSTR s)
{
    return s ? std::wstring(s, SysStringLen(s)) : std::wstring();
}

std::string arg(BSTR s)
{
    return to_utf8(text_of(s));
}

// What no client of the stand-in calls: logged, so that a call shows, and
// refused.
HRESULT not_served(const char* method)
{
    received(std::string("not served: ") + method);
    return E_NOTIMPL;
}

// Reference counting shared by both objects; each live object holds the
// server.
template <class Interface>
class counted : public Interface {
public:
    counted() { lock_add(); }
    virtual ~counted() { lock_release(); }
    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

private:
    volatile LONG refs_ = 1;
};

class registration_object final : public counted<IOrvaneRegistration> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IOrvaneRegistration) {
            // COM's marshalling queries twice for one request of the client;
            // only the first waits.
            received("QueryInterface IOrvaneRegistration", !std::exchange(queried_, true));
            if (context.behaviour == mode::no_registration)
                return E_NOINTERFACE;
        } else if (iid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IOrvaneRegistration*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RegisterProduct(BSTR name, LONG flags) override
    {
        received("RegisterProduct " + arg(name) + " " + std::to_string(flags));
        return store_add(text_of(name), flags);
    }

    HRESULT STDMETHODCALLTYPE IsProductRegistered(BSTR name, LONG* registered) override
    {
        received("IsProductRegistered " + arg(name));
        if (!registered)
            return E_POINTER;
        bool found = false;
        HRESULT hr = store_contains(text_of(name), found);
        *registered = found ? 1 : 0;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetProductCount(LONG*) override { return not_served("GetProductCount"); }

    HRESULT STDMETHODCALLTYPE GetProductName(LONG, BSTR*) override { return not_served("GetProductName"); }

    HRESULT STDMETHODCALLTYPE GetProductFlags(BSTR, LONG*) override { return not_served("GetProductFlags"); }

    HRESULT STDMETHODCALLTYPE SetProductFlags(BSTR, LONG) override { return not_served("SetProductFlags"); }

    HRESULT STDMETHODCALLTYPE RenameProduct(BSTR, BSTR) override { return not_served("RenameProduct"); }

    HRESULT STDMETHODCALLTYPE ClearProducts() override
    {
        received("ClearProducts");
        return store_clear();
    }

    HRESULT STDMETHODCALLTYPE FindProduct(BSTR, LONG*) override { return not_served("FindProduct"); }

    HRESULT STDMETHODCALLTYPE GetProcessId(LONG*) override { return not_served("GetProcessId"); }

    HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) override
    {
        received("UnregisterProduct " + arg(name) + " " + std::to_string(flags));
        if (context.behaviour == mode::crash) {
            // Wine's rpcss keeps a dead server's class registration and hands
            // it to every later activation; Windows drops it. Revoking first
            // gives the Windows outcome.
            revoke_class();
            TerminateProcess(GetCurrentProcess(), 3); // no debugger, no unwinding, no reply
        }
        if (context.behaviour == mode::fail_unregister)
            return E_FAIL;
        return store_remove(text_of(name));
    }

private:
    bool queried_ = false;
};

class service_object final : public counted<IOrvaneService> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Asked only by COM's marshalling, so it does not wait.
        if (iid == IID_IOrvaneService)
            received("QueryInterface IOrvaneService", false);
        return query(iid, out);
    }

    // Without the log line: for the factory, whose request is not a call
    // on this object.
    HRESULT query(REFIID iid, void** out)
    {
        if (iid != IID_IOrvaneService && iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IOrvaneService*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetVersion(LONG*, LONG*) override { return not_served("GetVersion"); }

    HRESULT STDMETHODCALLTYPE GetProductCount(LONG*) override { return not_served("GetProductCount"); }

    HRESULT STDMETHODCALLTYPE GetServiceName(BSTR*) override { return not_served("GetServiceName"); }

    HRESULT STDMETHODCALLTYPE GetProcessId(LONG*) override { return not_served("GetProcessId"); }

    HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) override
    {
        received("GetRegistrationObject");
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (context.behaviour == mode::fail_get)
            return E_FAIL;
        if (context.behaviour == mode::null_get)
            return S_OK;
        auto* registration = new (std::nothrow) registration_object;
        if (!registration)
            return E_OUTOFMEMORY;
        *object = static_cast<IOrvaneRegistration*>(registration);
        return S_OK;
    }
};

// One static instance; it does not hold the server, as COM expects of a
// class object.
class factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        received("CreateInstance " + iid_name(iid));
        if (context.behaviour == mode::hang) {
            WaitForSingleObject(context.stop_event, hang_limit_ms);
            context.stop();
        }
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* service = new (std::nothrow) service_object;
        if (!service)
            return E_OUTOFMEMORY;
        HRESULT hr = service->query(iid, out);
        service->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        received(lock ? "LockServer 1" : "LockServer 0");
        if (lock)
            lock_add();
        else
            lock_release();
        return S_OK;
    }
};

factory the_factory;

} // namespace

void configure(const server_context& c)
{
    context = c;
}

void set_class_cookie(DWORD cookie)
{
    class_cookie = cookie;
}

void revoke_class()
{
    if (DWORD cookie = std::exchange(class_cookie, 0))
        CoRevokeClassObject(cookie);
}

bool ever_used()
{
    return used;
}

IClassFactory* class_factory()
{
    return &the_factory;
}

} // namespace orvane_server
