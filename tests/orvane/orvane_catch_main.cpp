// Catch2's main, in a library of its own: it takes long to compile.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
