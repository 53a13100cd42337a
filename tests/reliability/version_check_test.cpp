// The module's layout and value check, compiled in and called on version
// buffers built in memory: every row of the malformed-resource table, each
// buffer against a page the process may not touch, on either side.
#include "format_reading.h"
#include "guarded_run.h"
#include "malformed_resources.h"

#include "test_framework.h"

#include <string>
#include <vector>

namespace {

const WCHAR query[] = L"\\StringFileInfo\\040904b0\\ProductVersion";

std::string Shown(ValueCheck check)
{
    switch (check) {
    case ValueCheck::found:
        return "found";
    case ValueCheck::absent:
        return "absent";
    case ValueCheck::malformed:
        return "malformed";
    }
    return "?";
}

// Bytes right before, or right after, a page with no access: a read past the
// buffer's end, or before its start, ends the process.
class GuardedBytes {
public:
    GuardedBytes(const std::vector<BYTE>& bytes, bool guard_after)
    {
        const size_t page = 4096;
        const size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = static_cast<BYTE*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        REQUIRE(base_ != nullptr);
        DWORD old = 0;
        BYTE* guard = guard_after ? base_ + (pages - 1) * page : base_;
        REQUIRE(VirtualProtect(guard, page, PAGE_NOACCESS, &old));
        data_ = guard_after ? guard - bytes.size() : base_ + page;
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    BYTE* data() const { return data_; }

private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
};

} // namespace

TEST_CASE("the check over each malformed-resource row, in memory")
{
    const std::vector<MalformedCase> cases = MalformedCases();
    for (bool guard_after : {true, false}) {
        for (const MalformedCase& c : cases) {
            const std::vector<BYTE> buffer = PlatformBuffer(c.bytes);
            GuardedBytes guarded(buffer, guard_after);
            const std::string label = c.what + (guard_after ? ", guard after" : ", guard before");
            INFO(label);
            INFO("resource bytes:\n" << Hex(c.bytes));
            DWORD at = 0;
            const ValueCheck check = CheckValue(guarded.data(), DWORD(buffer.size()), query, &at);
            CHECK(Shown(check) == Shown(c.expect.check));
            if (check != ValueCheck::found || c.expect.check != ValueCheck::found)
                continue;
            REQUIRE(at + 2 <= buffer.size());
            CHECK(std::wstring(reinterpret_cast<const wchar_t*>(guarded.data() + at)) == c.expect.text);
            // The platform's lookup, on what the check passed, finds the same value.
            void* value = nullptr;
            UINT length = 0;
            CHECK(VerQueryValueW(guarded.data(), query, &value, &length));
            CHECK(value == guarded.data() + at);
        }
    }
}

TEST_CASE("the check over buffers too small for a root's header")
{
    const std::vector<BYTE> whole = PlatformBuffer(CaseNamed(MalformedCases(), "well formed").bytes);
    for (DWORD size = 0; size < 8; ++size) {
        for (bool guard_after : {true, false}) {
            const std::string label =
                "buffer of " + std::to_string(size) + " bytes" + (guard_after ? ", guard after" : ", guard before");
            INFO(label);
            GuardedBytes guarded(std::vector<BYTE>(whole.begin(), whole.begin() + size), guard_after);
            DWORD at = 0;
            CHECK(Shown(CheckValue(guarded.data(), size, query, &at)) == "malformed");
        }
    }
}

// The second reading, which the variants are judged by, says of every row what
// the row says.
TEST_CASE("the format's reading gives each row's answer")
{
    for (const MalformedCase& c : MalformedCases()) {
        INFO(c.what);
        INFO("resource bytes:\n" << Hex(c.bytes));
        const Expect read = ReadByFormat(PlatformBuffer(c.bytes));
        CHECK(Shown(read.check) == Shown(c.expect.check));
        CHECK(read.text == c.expect.text);
    }
}
