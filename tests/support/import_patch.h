// Replaces one entry of a loaded module's import address table for the life of
// the object: fault injection that reaches the shipped binary unchanged.
#pragma once

#include <windows.h>

class ImportPatch {
public:
    // dll is matched case-insensitively ("kernel32.dll"); function by name.
    ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    void* original() const { return original_; }

private:
    void** slot_;
    void* original_;
};

// The address the module's entry for dll!function holds, or null if none.
void** FindImportSlot(HMODULE module, const char* dll, const char* function);

// Writes an entry of the (read-only) import address table.
void WriteImportSlot(void** slot, void* value);
