// A linear walk of CIEs and FDEs. This toolchain writes version 1 CIEs with
// augmentation "zR" or "zPLR", and every FDE's code range as a pc-relative
// signed 32-bit offset and a 32-bit length; that is the one form read here.
#include "fde_lookup.h"

namespace {

// The pointer encodings this toolchain writes: FDE code ranges pc-relative
// sdata4, the personality routine indirect pc-relative sdata4.
const unsigned char pe_pcrel_sdata4 = 0x1b;
const unsigned char pe_indirect_pcrel_sdata4 = 0x9b;

uint32_t ReadWord(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads one unsigned LEB128 number of up to 32 bits; null if it runs past end.
const unsigned char* ReadUleb128(const unsigned char* p, const unsigned char* end, uint32_t* value)
{
    uint32_t result = 0;
    for (int shift = 0; p < end && shift < 32; shift += 7) {
        const unsigned char byte = *p++;
        result |= uint32_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return p;
        }
    }
    return nullptr;
}

// The FDE pointer encoding that a CIE declares with 'R', or -1 when the CIE
// is of a form this walk does not read. cie points at its length word.
int FdeEncoding(const unsigned char* cie)
{
    const unsigned char* end = cie + 4 + ReadWord(cie);
    const unsigned char* p = cie + 8;
    if (p >= end)
        return -1;
    // Version 1, the one GCC writes into .eh_frame.
    if (*p++ != 1)
        return -1;
    const char* augmentation = reinterpret_cast<const char*>(p);
    while (p < end && *p != 0)
        ++p;
    if (p >= end || augmentation[0] != 'z')
        return -1;
    ++p;
    // Code and data alignment, skipped: a signed number has as many bytes.
    uint32_t unused = 0;
    p = ReadUleb128(p, end, &unused);
    if (p != nullptr)
        p = ReadUleb128(p, end, &unused);
    if (p == nullptr || p >= end)
        return -1;
    ++p; // return address register
    uint32_t data_length = 0;
    p = ReadUleb128(p, end, &data_length);
    if (p == nullptr || data_length > uint32_t(end - p))
        return -1;
    const unsigned char* data_end = p + data_length;
    for (const char* a = augmentation + 1; *a != 0; ++a) {
        if (p >= data_end)
            return -1;
        if (*a == 'R')
            return *p;
        if (*a == 'L') {
            ++p;
        } else if (*a == 'P') {
            if (*p != pe_indirect_pcrel_sdata4 || data_end - p < 5)
                return -1;
            p += 5;
        } else {
            return -1;
        }
    }
    return -1;
}

} // namespace

const void* FindFde(const unsigned char* tables, uintptr_t pc, FdeBases* bases)
{
    const unsigned char* last_cie = nullptr;
    int encoding = -1;
    for (const unsigned char* entry = tables;; ) {
        const uint32_t length = ReadWord(entry);
        if (length == 0)
            return nullptr;
        // The 64-bit length form, and entries too short to hold their fields.
        if (length == 0xffffffff || length < 4)
            return nullptr;
        const uint32_t cie_offset = ReadWord(entry + 4);
        if (cie_offset != 0) {
            if (length < 12)
                return nullptr;
            const unsigned char* cie = entry + 4 - cie_offset;
            if (cie < tables || cie >= entry)
                return nullptr;
            if (cie != last_cie) {
                last_cie = cie;
                encoding = FdeEncoding(cie);
            }
            if (encoding != pe_pcrel_sdata4)
                return nullptr;
            const unsigned char* field = entry + 8;
            const uintptr_t start = uintptr_t(field) + uintptr_t(int32_t(ReadWord(field)));
            const uint32_t range = ReadWord(field + 4);
            // A zero start marks the entry of a function the linker dropped.
            if (start != 0 && pc - start < range) {
                bases->text_base = nullptr;
                bases->data_base = nullptr;
                bases->function_start = reinterpret_cast<void*>(start);
                return entry;
            }
        }
        entry += 4 + length;
    }
}
