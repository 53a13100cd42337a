// Which rows of the service's behaviours a tier of the suite can produce.
#pragma once

#include "service_behaviours.h"
#include "test_framework.h"

#include <string>

enum class Tier { in_process, out_of_process };

// Whether the tier can produce the row. A row it cannot is named in the
// test's output, with the reason, so that a skip is never silent.
inline bool Produces(Tier tier, const ServiceBehaviour& behaviour)
{
    const char* reason = tier == Tier::in_process ? behaviour.not_in_process : behaviour.not_out_of_process;
    if (reason == nullptr)
        return true;
    MESSAGE(std::string(tier == Tier::in_process ? "not in-process: " : "not out of process: ")
            << std::string(behaviour.what) << " (" << std::string(reason) << ")");
    return false;
}
