// Checks on what the in-process fake service saw.
#pragma once

#include "orvane_fakes.h"

#include "test_framework.h"

// Every reference the fakes handed out has come back.
inline void CheckBalanced(const FakeRecord& r)
{
    CHECK(r.service_references == 0);
    CHECK(r.registration_object_references == 0);
    CHECK(r.registration_references == 0);
}
