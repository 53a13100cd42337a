// The test framework, and how its messages show the values the suite compares:
// wide strings (as UTF-8), optional values and vectors.
#pragma once

#include <doctest/doctest.h>

#include <optional>
#include <string>
#include <vector>

namespace doctest {

template <>
struct StringMaker<std::wstring> {
    static String convert(const std::wstring& value);
};

template <typename T>
struct StringMaker<std::optional<T>> {
    static String convert(const std::optional<T>& value)
    {
        return value ? toString(*value) : String("nothing");
    }
};

template <typename T>
struct StringMaker<std::vector<T>> {
    static String convert(const std::vector<T>& values)
    {
        String shown("{ ");
        for (size_t i = 0; i < values.size(); ++i)
            shown += (i == 0 ? String() : String(", ")) + toString(values[i]);
        return shown + String(" }");
    }
};

} // namespace doctest
