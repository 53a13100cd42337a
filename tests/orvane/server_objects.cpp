#include "server_objects.h"

#include "orvane.h"
#include "server_log.h"
#include "server_store.h"
#include "service_behaviours.h"
#include "win_util.h"

#include <new>
#include <string>
#include <utility>

using StandIn::Mode;
using StandIn::ToUtf8;

namespace StandInServer {
namespace {

// Bounds a hanging server, for runs that are not ended with wineserver -k.
constexpr DWORD hang_limit_ms = 300 * 1000;

// The server has one single-threaded apartment: everything below runs on
// its thread.
ServerContext context{};
// What the mode answers, from the table of behaviours.
ServiceAnswers answers{};
DWORD class_cookie = 0;
LONG locks = 0;
bool used = false;

void LockAdd()
{
    used = true;
    ++locks;
}

void LockRelease()
{
    if (--locks != 0)
        return;
    // Revoked before the caller's last Release returns, so that the client's
    // next activation starts a new server instead of reaching this one.
    RevokeClass();
    PostThreadMessageW(context.main_thread, WM_QUIT, 0, 0);
}

std::string IidName(REFIID iid)
{
    if (iid == IID_IOrvaneService)
        return "IOrvaneService";
    if (iid == IID_IOrvaneRegistration)
        return "IOrvaneRegistration";
    if (iid == IID_IUnknown)
        return "IUnknown";
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return ToUtf8(text);
}

// Every call logs its line before it does anything else.
void Received(const std::string& line, bool may_wait = true)
{
    LogLine(line);
    if (may_wait && context.mode == Mode::slow)
        Sleep(2000);
}

std::wstring TextOf(BSTR s)
{
    return s ? std::wstring(s, SysStringLen(s)) : std::wstring();
}

std::string Arg(BSTR s)
{
    return ToUtf8(TextOf(s));
}

// What no client of the stand-in calls: logged, so that a call shows, and
// refused.
HRESULT NotServed(const char* method)
{
    Received(std::string("not served: ") + method);
    return E_NOTIMPL;
}

// Reference counting shared by both objects; each live object holds the
// server.
template <class Interface>
class Counted : public Interface {
public:
    Counted() { LockAdd(); }
    virtual ~Counted() { LockRelease(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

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

class RegistrationObject final : public Counted<IOrvaneRegistration> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IOrvaneRegistration) {
            // COM's marshalling queries twice for one request of the client;
            // only the first waits.
            Received("QueryInterface IOrvaneRegistration", !std::exchange(queried_, true));
            if (!answers.offers_registration)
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
        Received("RegisterProduct " + Arg(name) + " " + std::to_string(flags));
        return StoreAdd(TextOf(name), flags);
    }

    HRESULT STDMETHODCALLTYPE IsProductRegistered(BSTR name, LONG* registered) override
    {
        Received("IsProductRegistered " + Arg(name));
        if (!registered)
            return E_POINTER;
        bool found = false;
        HRESULT hr = StoreContains(TextOf(name), found);
        *registered = found ? 1 : 0;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetProductCount(LONG*) override { return NotServed("GetProductCount"); }

    HRESULT STDMETHODCALLTYPE GetProductName(LONG, BSTR*) override { return NotServed("GetProductName"); }

    HRESULT STDMETHODCALLTYPE GetProductFlags(BSTR, LONG*) override { return NotServed("GetProductFlags"); }

    HRESULT STDMETHODCALLTYPE SetProductFlags(BSTR, LONG) override { return NotServed("SetProductFlags"); }

    HRESULT STDMETHODCALLTYPE RenameProduct(BSTR, BSTR) override { return NotServed("RenameProduct"); }

    HRESULT STDMETHODCALLTYPE ClearProducts() override
    {
        Received("ClearProducts");
        return StoreClear();
    }

    HRESULT STDMETHODCALLTYPE FindProduct(BSTR, LONG*) override { return NotServed("FindProduct"); }

    HRESULT STDMETHODCALLTYPE GetProcessId(LONG*) override { return NotServed("GetProcessId"); }

    HRESULT STDMETHODCALLTYPE UnregisterProduct(BSTR name, LONG flags) override
    {
        Received("UnregisterProduct " + Arg(name) + " " + std::to_string(flags));
        if (context.mode == Mode::crash) {
            // Wine's rpcss keeps a dead server's class registration and hands
            // it to every later activation; Windows drops it. Revoking first
            // gives the Windows outcome.
            RevokeClass();
            TerminateProcess(GetCurrentProcess(), 3); // no debugger, no unwinding, no reply
        }
        if (FAILED(answers.unregister))
            return answers.unregister;
        HRESULT hr = StoreRemove(TextOf(name));
        return FAILED(hr) || answers.unregister == S_OK ? hr : answers.unregister;
    }

private:
    bool queried_ = false;
};

class ServiceObject final : public Counted<IOrvaneService> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Asked only by COM's marshalling, so it does not wait.
        if (iid == IID_IOrvaneService)
            Received("QueryInterface IOrvaneService", false);
        return Query(iid, out);
    }

    // Without the log line: for the factory, whose request is not a call
    // on this object.
    HRESULT Query(REFIID iid, void** out)
    {
        if (iid != IID_IOrvaneService && iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IOrvaneService*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetVersion(LONG*, LONG*) override { return NotServed("GetVersion"); }

    HRESULT STDMETHODCALLTYPE GetProductCount(LONG*) override { return NotServed("GetProductCount"); }

    HRESULT STDMETHODCALLTYPE GetServiceName(BSTR*) override { return NotServed("GetServiceName"); }

    HRESULT STDMETHODCALLTYPE GetProcessId(LONG*) override { return NotServed("GetProcessId"); }

    HRESULT STDMETHODCALLTYPE GetRegistrationObject(IUnknown** object) override
    {
        Received("GetRegistrationObject");
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (FAILED(answers.get_registration) || answers.null_registration)
            return answers.get_registration;
        auto* registration = new (std::nothrow) RegistrationObject;
        if (!registration)
            return E_OUTOFMEMORY;
        *object = static_cast<IOrvaneRegistration*>(registration);
        return S_OK;
    }
};

// One static instance; it does not hold the server, as COM expects of a
// class object.
class Factory final : public IClassFactory {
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
        Received("CreateInstance " + IidName(iid));
        if (context.mode == Mode::hang) {
            WaitForSingleObject(context.stop_event, hang_limit_ms);
            context.stop();
        }
        if (context.mode == Mode::hang_holding) {
            // Deaf to the stop event: only termination ends it in time.
            Sleep(hang_limit_ms);
            context.stop();
        }
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* service = new (std::nothrow) ServiceObject;
        if (!service)
            return E_OUTOFMEMORY;
        HRESULT hr = service->Query(iid, out);
        service->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        Received(lock ? "LockServer 1" : "LockServer 0");
        if (lock)
            LockAdd();
        else
            LockRelease();
        return S_OK;
    }
};

Factory the_factory;

} // namespace

void Configure(const ServerContext& c)
{
    context = c;
    if (const ServiceBehaviour* behaviour = StandInBehaviour(c.mode))
        answers = behaviour->answers;
}

void SetClassCookie(DWORD cookie)
{
    class_cookie = cookie;
}

void RevokeClass()
{
    if (DWORD cookie = std::exchange(class_cookie, 0)) {
        CoRevokeClassObject(cookie);
        context.class_revoked();
    }
}

bool EverUsed()
{
    return used;
}

IClassFactory* ClassFactory()
{
    return &the_factory;
}

} // namespace StandInServer
