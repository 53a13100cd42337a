#include "format_reading.h"

#include <optional>
#include <string>

namespace {

const wchar_t* const path[] = {L"StringFileInfo", L"040904b0", L"ProductVersion"};
const size_t entry_level = 3;

size_t Padded(size_t offset)
{
    return (offset + 3) / 4 * 4;
}

// A block as its header and key describe it, offsets in the buffer.
struct Header {
    size_t start;
    size_t end;
    size_t value_length;
    bool text;
    std::wstring key;
    size_t value;
};

class Reader {
public:
    explicit Reader(const std::vector<BYTE>& buffer) : buffer_(buffer) {}

    // Words past the buffer are never read: every caller bounds its offsets
    // by a parent's end, and the root's end by the buffer.
    unsigned Word(size_t at) const { return buffer_.at(at) | (unsigned(buffer_.at(at + 1)) << 8); }

    size_t size() const { return buffer_.size(); }

    // The block at start, if its header, key and length fit inside room.
    std::optional<Header> Read(size_t start, size_t room) const
    {
        if (room < start || room - start < 6)
            return std::nullopt;
        Header h{start, start + Word(start), Word(start + 2), Word(start + 4) == 1, L"", 0};
        if (h.end > room || Word(start + 4) > 1)
            return std::nullopt;
        size_t at = start + 6;
        for (;;) {
            if (at + 2 > h.end)
                return std::nullopt;
            const unsigned c = Word(at);
            at += 2;
            if (c == 0)
                break;
            h.key += wchar_t(c);
        }
        h.value = Padded(at);
        return h;
    }

    // Where the children start, or nothing when the value leaves the block.
    static std::optional<size_t> FirstChild(const Header& h)
    {
        const size_t value_end = h.value + h.value_length * (h.text ? 2 : 1);
        if (value_end > h.end)
            return std::nullopt;
        return Padded(value_end);
    }

    // Whether the block, at level, is whole down to the entries.
    bool Whole(const Header& h, size_t level) const
    {
        if (level == entry_level)
            return true;
        std::optional<size_t> child = FirstChild(h);
        if (!child)
            return false;
        while (*child < h.end) {
            std::optional<Header> c = Read(*child, h.end);
            if (!c || !Whole(*c, level + 1))
                return false;
            child = Padded(c->end);
        }
        return true;
    }

private:
    const std::vector<BYTE>& buffer_;
};

bool SameName(const std::wstring& key, const wchar_t* name)
{
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c + (L'a' - L'A')) : c; };
    std::wstring a, b = name;
    for (wchar_t c : key)
        a += lower(c);
    for (wchar_t& c : b)
        c = lower(c);
    return a == b;
}

} // namespace

Expect ReadByFormat(const std::vector<BYTE>& buffer)
{
    const Reader reader(buffer);
    std::optional<Header> block = reader.Read(0, reader.size());
    if (!block)
        return Malformed();
    for (size_t level = 0; level < entry_level; ++level) {
        std::optional<size_t> child = Reader::FirstChild(*block);
        if (!child)
            return Malformed();
        std::optional<Header> next;
        while (!next && *child < block->end) {
            std::optional<Header> c = reader.Read(*child, block->end);
            if (!c)
                return Malformed();
            if (SameName(c->key, path[level]))
                next = c;
            else if (!reader.Whole(*c, level + 1))
                return Malformed();
            child = Padded(c->end);
        }
        if (!next)
            return Absent();
        block = next;
    }
    if (block->value_length == 0)
        return Absent();
    std::wstring text;
    for (size_t i = 0; i <= block->value_length; ++i) {
        const size_t at = block->value + 2 * i;
        if (at + 2 > block->end)
            break;
        const unsigned c = reader.Word(at);
        if (c == 0)
            return Exactly(text);
        text += wchar_t(c);
    }
    return Malformed();
}
