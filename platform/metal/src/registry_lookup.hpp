// Registry look-up used when a library is made: a snapshot of a source text's functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <Metal/MTLLibrary.hpp>

namespace mtl_cpu {

struct LibraryLookup {
    std::map<std::string, MTL::FunctionEntry> functions;
    std::string warnings;
};

std::optional<LibraryLookup> find_library(std::string_view source);

}  // namespace mtl_cpu
