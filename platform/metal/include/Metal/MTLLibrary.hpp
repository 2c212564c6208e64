// Stand-in for Metal's libraries, functions and compile options; functions come from the registry.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <Foundation/NSDictionary.hpp>
#include <Foundation/NSString.hpp>

namespace mtl_cpu {
struct FunctionBody;
struct ResourceAccess;
}

namespace MTL {

class Device;

enum FunctionType : NS::UInteger { FunctionTypeVertex = 1, FunctionTypeFragment = 2, FunctionTypeKernel = 3 };

enum LibraryError : NS::UInteger {
    LibraryErrorUnsupported = 1,
    LibraryErrorInternal = 2,
    LibraryErrorCompileFailure = 3,
    LibraryErrorCompileWarning = 4,
    LibraryErrorFunctionNotFound = 5,
    LibraryErrorFileNotFound = 6,
};

// The error domain of library creation.
NS::String* LibraryErrorDomain();

class CompileOptions : public NS::Referencing<CompileOptions> {
public:
    static CompileOptions* alloc();
    CompileOptions* init();
    void setFastMathEnabled(bool enabled) { m_fast_math = enabled; }
    bool fastMathEnabled() const { return m_fast_math; }
    // Macro name to value (NS::String objects); the options keep a reference.
    void setPreprocessorMacros(const NS::Dictionary* macros);
    NS::Dictionary* preprocessorMacros() const { return m_macros; }

private:
    CompileOptions() = default;
    ~CompileOptions() override;
    bool m_fast_math = true;
    NS::Dictionary* m_macros = nullptr;
};

class Function : public NS::Referencing<Function> {
public:
    NS::String* name() const { return m_name; }
    FunctionType functionType() const { return m_type; }
    Device* device() const { return m_device; }

private:
    friend class Library;
    friend struct mtl_cpu::ResourceAccess;
    Function(Device* device, const std::string& name, FunctionType type,
             std::shared_ptr<const mtl_cpu::FunctionBody> body);
    ~Function() override;
    Device* m_device;
    NS::String* m_name;
    FunctionType m_type;
    std::shared_ptr<const mtl_cpu::FunctionBody> m_body;
};

struct FunctionEntry {
    FunctionType type;
    std::shared_ptr<const mtl_cpu::FunctionBody> body;
};

class Library : public NS::Referencing<Library> {
public:
    // A new function with one reference for the caller, or null when the library has no such entry.
    Function* newFunction(const NS::String* name);
    Device* device() const { return m_device; }
    NS::String* label() const { return m_label; }
    void setLabel(const NS::String* label);

private:
    friend class Device;
    Library(Device* device, std::map<std::string, FunctionEntry> functions);
    ~Library() override;
    Device* m_device;
    NS::String* m_label = nullptr;
    std::map<std::string, FunctionEntry> m_functions;
};

}  // namespace MTL
