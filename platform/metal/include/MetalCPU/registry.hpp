// The library registry: exact Metal source text (or bytecode) -> entry name -> C++ implementation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Metal/MTLLibrary.hpp>

#include "kernel.hpp"

namespace mtl_cpu {

// Base of every registered implementation; the render stages add their own kinds.
struct FunctionBody {
    virtual ~FunctionBody() = default;
};

struct KernelFunction final : FunctionBody {
    explicit KernelFunction(KernelBody b) : body(std::move(b)) {}
    KernelBody body;
};

struct FunctionDefinition {
    std::string name;
    MTL::FunctionType type;
    std::shared_ptr<const FunctionBody> body;
};

inline FunctionDefinition kernel(std::string name, KernelBody body) {
    return {std::move(name), MTL::FunctionTypeKernel, std::make_shared<KernelFunction>(std::move(body))};
}

// Adds (or replaces) the functions of a source text; warnings, when not empty, are reported the way a
// compiler reports warnings (the library is still made). Registrations of one text are counted, and the
// text is forgotten when the last one is withdrawn.
void register_library(std::string_view source, std::vector<FunctionDefinition> functions,
                      std::string warnings = {});
void unregister_library(std::string_view source);
bool is_library_registered(std::string_view source);

// Registers for its lifetime, e.g. as a static object of the module that implements the functions, so
// that a module unloaded later leaves no function of its own in the registry.
class LibraryRegistration {
public:
    LibraryRegistration(std::string source, std::vector<FunctionDefinition> functions, std::string warnings = {});
    ~LibraryRegistration();
    LibraryRegistration(const LibraryRegistration&) = delete;
    LibraryRegistration& operator=(const LibraryRegistration&) = delete;

private:
    std::string m_source;
};

}  // namespace mtl_cpu
