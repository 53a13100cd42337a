// The installer thread's COM set-up: a single-threaded apartment, as NSIS makes it.
#pragma once

#include "test_framework.h"

#include <objbase.h>

class Apartment {
public:
    Apartment() { REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    ~Apartment() { CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};
