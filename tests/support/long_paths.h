// Paths of a given length to a copy of a file, in a scratch folder under the
// folder PALVEX_LONG_PATHS names, outside the Wine prefix (whose copies
// cannot hold such paths): real nested folders as far as Wine's limit allows
// (it opens no file whose Unix path is over 4096 bytes, whatever the Windows
// path), ".\" steps beyond.
#pragma once

#include "fixtures.h"

#include <string>
#include <vector>

class LongPaths {
public:
    // The copies are of `file`, under its own name.
    explicit LongPaths(const std::wstring& file);
    ~LongPaths();
    LongPaths(const LongPaths&) = delete;
    LongPaths& operator=(const LongPaths&) = delete;

    // A copy reached through real folders only, by a path of exactly `length`
    // characters.
    std::wstring Real(size_t length);
    // The deepest copy that the folders' names can reach (to a character).
    std::wstring Deepest();
    // The deepest copy, reached by a path of exactly `length` characters:
    // its folder, then ".\" steps (and one "x\..\" for parity).
    std::wstring Padded(size_t length);

private:
    // Makes the folder (with the \\?\ prefix) and puts the copy in it.
    bool Place(const std::wstring& folder);
    std::wstring Root(const std::wstring& tag);

    ScratchFolder scratch_;
    std::wstring file_;
    std::wstring name_;
    std::wstring deepest_;
    std::vector<std::wstring> made_; // files and folders, in the order made
};
