/*
 * Runs GetProductVersion on a guarded stack and puts into words what the call did wrong, and keeps
 * a file whose version resource can be replaced in place. RunGuarded compares the stack, the hook
 * counts and the live blocks with their state before the call, then takes the heap's violations.
 * ResourceSlot finds two file offsets once, in its constructor, and Write relies on them from then
 * on. Faults of the call are collected in the outcome; faults of the slot file throw.
 */
#include "guarded_run.h"

#include "owner.h"
#include "version_resource.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>

std::string GuardedOutcome::Report() const
{
    std::string text;
    for (const std::string& problem : problems)
        text += problem + "\n";
    for (const GuardViolation& v : violations)
        text += v.Describe() + "\n";
    return text;
}

GuardedOutcome RunGuarded(const HookedPlugin& plugin, GuardHeap& heap, const std::wstring& path,
                          int string_size, int node_chars)
{
    GuardedOutcome outcome;
    size_t live_before = heap.LiveBlocks();
    {
        TestStack stack(node_chars != 0 ? node_chars : string_size, heap.host_nodes());
        stack.Push(L"below 2");
        stack.Push(L"below 1");
        // Addresses show a node that was replaced, dropped or moved; texts show one that was
        // written into where it stands.
        const std::vector<TestStackNode*> below = stack.Nodes();
        const std::vector<std::wstring> below_texts = stack.Strings();
        stack.Push(path);

        // Differences, so that a plan can number allocations across calls.
        const HookCounts before = HookedPlugin::counts();
        CallHooked(plugin.Command("GetProductVersion"), string_size, stack.top());
        const HookCounts& now = HookedPlugin::counts();
        HookCounts counts;
        counts.global_alloc = now.global_alloc - before.global_alloc;
        counts.global_refused = now.global_refused - before.global_refused;
        counts.global_free = now.global_free - before.global_free;
        counts.heap_alloc = now.heap_alloc - before.heap_alloc;
        counts.heap_refused = now.heap_refused - before.heap_refused;
        counts.heap_free = now.heap_free - before.heap_free;
        counts.last_global_flags = now.last_global_flags;
        outcome.info_size = now.info_size;
        outcome.refused = counts.global_refused + counts.heap_refused;

        std::vector<TestStackNode*> after = stack.Nodes();
        if (after == below) {
            // Refused requests are subtracted: one call that the plan refused gives 1 - 1 = 0,
            // while a granted block with nothing pushed has no owner left.
            if (counts.global_alloc - counts.global_refused != 0)
                outcome.problems.push_back("a GlobalAlloc block was taken and nothing pushed");
        } else if (after.size() == below.size() + 1 &&
                   std::vector<TestStackNode*>(after.begin() + 1, after.end()) == below) {
            TestStackNode* node = after.front();
            // Counted wide, so that a size the module wrapped cannot match.
            const unsigned long long expected =
                offsetof(TestStackNode, text) + static_cast<unsigned long long>(string_size) * sizeof(wchar_t);
            if (!heap.Owns(node) || heap.RoleOf(node) == nullptr ||
                std::string(heap.RoleOf(node)) != "GlobalAlloc")
                outcome.problems.push_back("the pushed node is no GlobalAlloc block of the module");
            else if (heap.SizeOf(node) != expected)
                outcome.problems.push_back("the pushed node holds " + std::to_string(heap.SizeOf(node)) +
                                           " bytes, not " + std::to_string(expected));
            // For a movable block GlobalAlloc returns a handle and not an address, while the host
            // uses what it finds on the stack as a pointer to the node.
            if (counts.last_global_flags & GMEM_MOVEABLE)
                outcome.problems.push_back("the pushed node is movable");
            // The size is tested first because wcsnlen may look at string_size characters, and in
            // a smaller block the check itself would stray. A result equal to string_size means
            // none of them was a terminator.
            if (heap.SizeOf(node) == expected && wcsnlen(node->text, size_t(string_size)) == size_t(string_size))
                outcome.problems.push_back("the pushed text has no terminator within the string size");
            std::wstring text;
            stack.Pop(text);
            outcome.pushed = text;
        } else {
            outcome.problems.push_back("the stack below the path changed: depth " +
                                       std::to_string(below.size()) + " became " +
                                       std::to_string(after.size()));
        }
        if (stack.Strings() != below_texts)
            outcome.problems.push_back("the texts below the path changed");
        if (counts.global_free != 1)
            outcome.problems.push_back("GlobalFree called " + std::to_string(counts.global_free) +
                                       " times, the path node once expected");
        if (counts.HeapLive() != 0)
            outcome.problems.push_back(std::to_string(counts.HeapLive()) + " HeapAlloc blocks not freed");
    }
    // The stack is destroyed by now, so the host's own nodes do not count as left over.
    if (heap.LiveBlocks() != live_before)
        outcome.problems.push_back(std::to_string(heap.LiveBlocks() - live_before) +
                                   " guarded blocks still live after the call");
    // Taken last, so that anything recorded while the nodes are freed belongs to this call and not
    // to the next.
    outcome.violations = heap.TakeViolations();
    return outcome;
}

namespace {

std::vector<BYTE> ReadAll(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        throw std::runtime_error("cannot open the slot file");
    std::vector<BYTE> bytes(GetFileSize(file.get(), nullptr));
    DWORD read = 0;
    BOOL ok = ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &read, nullptr);
    if (!ok || read != bytes.size())
        throw std::runtime_error("cannot read the slot file");
    return bytes;
}

template <class T>
const T& At(const std::vector<BYTE>& bytes, size_t offset)
{
    // A DWORD at offset 98 of a 100-byte file would need 102 bytes, so it throws. The reference
    // returned points into bytes, which must outlive it and keep its size.
    if (offset + sizeof(T) > bytes.size())
        throw std::runtime_error("the slot file is cut short");
    return *reinterpret_cast<const T*>(bytes.data() + offset);
}

} // namespace

ResourceSlot::ResourceSlot(const std::wstring& template_file, const std::wstring& target, size_t capacity)
    : path_(target), capacity_(capacity)
{
    WriteVersionResource(template_file, target, std::vector<BYTE>(capacity, 0));
    const std::vector<BYTE> image = ReadAll(target);
    // IMAGE_NT_HEADERS has the layout of this build, 32 or 64 bits, and DataDirectory lies at a
    // different offset in each. The template therefore has to be of the same kind.
    const auto& nt = At<IMAGE_NT_HEADERS>(image, At<IMAGE_DOS_HEADER>(image, 0).e_lfanew);
    const DWORD directory_rva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    size_t sections = size_t(At<IMAGE_DOS_HEADER>(image, 0).e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                      nt.FileHeader.SizeOfOptionalHeader;
    // Turns an address in the loaded image into a place in the file. With a section at 0x5000
    // whose raw data starts at 0x2000, 0x5010 becomes 0x2010. The range is SizeOfRawData because
    // bytes beyond it have no place in the file.
    auto file_offset = [&](DWORD rva) -> DWORD {
        for (int i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            const auto& section = At<IMAGE_SECTION_HEADER>(image, sections + i * sizeof(IMAGE_SECTION_HEADER));
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        throw std::runtime_error("an address outside every section");
    };
    const DWORD directory = file_offset(directory_rva);
    // Type 16, name 1, then the only language.
    DWORD level = directory;
    for (WORD id : {WORD(16), WORD(1), WORD(0)}) {
        const auto& dir = At<IMAGE_RESOURCE_DIRECTORY>(image, level);
        const size_t entries = level + sizeof(IMAGE_RESOURCE_DIRECTORY);
        const int count = dir.NumberOfNamedEntries + dir.NumberOfIdEntries;
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            const auto& entry = At<IMAGE_RESOURCE_DIRECTORY_ENTRY>(image, entries + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY));
            // Id 0 skips this test, so at the language level the first entry is taken whatever its
            // language. Entries named by a string have no number to compare.
            if (id != 0 && (entry.NameIsString || entry.Id != id))
                continue;
            found = true;
            if (entry.DataIsDirectory) {
                // Offsets inside the tree count from the start of the resource directory, not from
                // the current level.
                level = directory + entry.OffsetToDirectory;
            } else {
                size_offset_ = directory + entry.OffsetToData + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size);
                // Unlike the offsets of the tree, the data entry's OffsetToData is an address in
                // the loaded image and has to be translated.
                data_offset_ = file_offset(At<IMAGE_RESOURCE_DATA_ENTRY>(image, directory + entry.OffsetToData).OffsetToData);
            }
        }
        if (!found)
            throw std::runtime_error("the slot file has no version resource");
    }
    // The size found has to be the capacity just written, which shows that the walk ended at the
    // right entry. Offset 0 means that no data entry was reached.
    if (data_offset_ == 0 || At<DWORD>(image, size_offset_) != capacity)
        throw std::runtime_error("the version resource is not where it was written");
}

void ResourceSlot::Write(const std::vector<BYTE>& resource)
{
    if (resource.empty() || resource.size() > capacity_)
        throw std::logic_error("a resource the slot cannot hold");
    UniqueHandle file(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        throw std::runtime_error("cannot open the slot file for writing");
    std::vector<BYTE> data(resource);
    // Padded to the full capacity so that no tail of a longer, earlier resource stays behind. With
    // a capacity of 1000, a resource of 300 bytes is followed by 700 zeros, while the Size field
    // says 300.
    data.resize(capacity_, 0);
    DWORD size = DWORD(resource.size());
    DWORD written = 0, written_size = 0;
    bool ok = SetFilePointer(file.get(), LONG(data_offset_), nullptr, FILE_BEGIN) == data_offset_ &&
              WriteFile(file.get(), data.data(), DWORD(data.size()), &written, nullptr) &&
              SetFilePointer(file.get(), LONG(size_offset_), nullptr, FILE_BEGIN) == size_offset_ &&
              WriteFile(file.get(), &size, sizeof size, &written_size, nullptr);
    file.Reset();
    if (!ok || written != data.size() || written_size != sizeof size)
        throw std::runtime_error("cannot write the slot");
}

// Sixteen bytes to a line, with no separator after the last: 17 bytes give one full line and a
// second line of one. No bytes give an empty string.
std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
        if (i + 1 < bytes.size())
            text += (i % 16 == 15) ? "\n" : " ";
    }
    return text;
}
