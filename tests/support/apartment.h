// The installer thread's COM set-up: a single-threaded apartment, as NSIS makes it.
#pragma once

#include "owner.h"
#include "test_framework.h"

class Apartment : public ComApartment {
public:
    Apartment() { REQUIRE(get()); }
};
