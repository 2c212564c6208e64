// Libraries, functions, compile options and compute pipelines of the Metal stand-in.
#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>

#include <cstring>
#include <string>

#include "access.hpp"
#include "log.hpp"
#include "registry_lookup.hpp"

// Turns source text or binary library data into libraries, functions and compute pipelines by
// looking the text up in a registry instead of compiling it. Both newLibrary overloads end in
// make_library, which wraps the registered functions; newFunction then picks one by name, and
// newComputePipelineState accepts it if its body is a kernel. Ownership runs upwards: functions
// and libraries retain the device, and a pipeline retains its function, so the function body
// outlives the library it came from. Objects returned by the new... methods belong to the caller.
struct dispatch_data_s {
    std::string bytes;
};

// Copies the bytes, so the caller's buffer may go away after the call. A null buffer or a size of
// 0 gives an empty object, which newLibrary rejects. The queue and the last argument are ignored.
dispatch_data_t dispatch_data_create(const void* buffer, size_t size, dispatch_queue_t, void*) {
    auto* data = new dispatch_data_s();
    if (buffer && size) data->bytes.assign(static_cast<const char*>(buffer), size);
    return data;
}

size_t dispatch_data_get_size(dispatch_data_t data) { return data ? data->bytes.size() : 0; }
const void* dispatch_data_bytes(dispatch_data_t data) { return data ? data->bytes.data() : nullptr; }
// There is no reference count: one call destroys the data, so it must be the last use.
void dispatch_release(dispatch_data_t data) { delete data; }

namespace MTL {

using mtl_cpu::log;

NS::String* LibraryErrorDomain() {
    static NS::String* const domain = NS::String::alloc()->init("MTLLibraryErrorDomain", NS::UTF8StringEncoding);
    return domain;
}

CompileOptions* CompileOptions::alloc() { return new CompileOptions(); }
CompileOptions* CompileOptions::init() { return this; }

CompileOptions::~CompileOptions() {
    if (m_macros) m_macros->release();
}

// The new dictionary is retained before the old one is released, so setting the same dictionary
// again cannot destroy it in between.
void CompileOptions::setPreprocessorMacros(const NS::Dictionary* macros) {
    if (macros) const_cast<NS::Dictionary*>(macros)->retain();
    if (m_macros) m_macros->release();
    m_macros = const_cast<NS::Dictionary*>(macros);
}

// Holds the device and its own name string, but not the library; the shared body keeps the
// implementation alive by itself.
Function::Function(Device* device, const std::string& name, FunctionType type,
                   std::shared_ptr<const mtl_cpu::FunctionBody> body)
    : m_device(device->retain()),
      m_name(NS::String::alloc()->init(name.c_str(), NS::UTF8StringEncoding)),
      m_type(type),
      m_body(std::move(body)) {}

Function::~Function() {
    m_name->release();
    m_device->release();
}

Library::Library(Device* device, std::map<std::string, FunctionEntry> functions)
    : m_device(device->retain()), m_functions(std::move(functions)) {}

Library::~Library() {
    if (m_label) m_label->release();
    m_device->release();
}

void Library::setLabel(const NS::String* label) {
    // The copy is made before the old label is released, because the argument may be that very
    // label.
    NS::String* copy = label ? NS::String::alloc()->init(label->utf8String(), NS::UTF8StringEncoding) : nullptr;
    if (m_label) m_label->release();
    m_label = copy;
}

// Each successful call creates a new object with its own reference, even for the same name; a null
// or unknown name gives null.
Function* Library::newFunction(const NS::String* name) {
    if (!name) return nullptr;
    auto it = m_functions.find(name->utf8String());
    if (it == m_functions.end()) return nullptr;
    return new Function(m_device, it->first, it->second.type, it->second.body);
}

// A short, stable description of a text the registry does not know, for the compile error.
static std::string describe_unknown(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // When there is no newline, find returns npos and the limit of 60 characters applies.
    std::string first_line(text.substr(0, std::min<size_t>(text.find('\n'), 60)));
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%zu bytes, fnv1a %016llx, starting \"%s\"", text.size(),
                  static_cast<unsigned long long>(hash), first_line.c_str());
    return buffer;
}

// Shared end of both newLibrary overloads; what names the kind of input in the error message.
Library* Device::make_library(std::string_view text, NS::Error** error, const char* what) {
    auto found = mtl_cpu::find_library(text);
    if (!found) {
        if (error) {
            *error = mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorCompileFailure,
                                         std::string("program_source:1:1: error: no implementation is registered "
                                                     "for this ") + what + " (" + describe_unknown(text) + ")");
        }
        return nullptr;
    }
    // Warnings are reported together with a valid library, so success must be judged by the
    // returned pointer and not by the error being null.
    if (error) {
        *error = found->warnings.empty()
                     ? nullptr
                     : mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorCompileWarning, found->warnings);
    }
    return new Library(this, std::move(found->functions));
}

// The compile options are not used: the text alone decides which library is found.
Library* Device::newLibrary(const NS::String* source, const CompileOptions*, NS::Error** error) {
    if (error) *error = nullptr;
    if (!source) {
        if (error) *error = mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorCompileFailure, "no source text");
        return nullptr;
    }
    return make_library(source->utf8String(), error, "Metal source");
}

Library* Device::newLibrary(dispatch_data_t data, NS::Error** error) {
    if (error) *error = nullptr;
    if (!data || data->bytes.empty()) {
        if (error) *error = mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorInternal, "empty library data");
        return nullptr;
    }
    // The whole byte string is passed on, including any zero bytes inside it, while source text
    // ends at its first zero byte.
    return make_library(data->bytes, error, "Metal library data");
}

ComputePipelineState::ComputePipelineState(Device* device, Function* function)
    : m_device(device->retain()), m_function(function->retain()) {}

ComputePipelineState::~ComputePipelineState() {
    m_function->release();
    m_device->release();
}

// This and the next limit are fixed values that do not depend on the function.
NS::UInteger ComputePipelineState::threadExecutionWidth() const { return 32; }
NS::UInteger ComputePipelineState::maxTotalThreadsPerThreadgroup() const { return 1024; }

ComputePipelineState* Device::newComputePipelineState(const Function* function, NS::Error** error) {
    if (error) *error = nullptr;
    // The order matters: the null test guards the type test, and body_of dereferences the
    // function. The dynamic_cast also yields null for a missing body, so that case is refused too.
    if (!function || function->functionType() != FunctionTypeKernel ||
        !dynamic_cast<const mtl_cpu::KernelFunction*>(mtl_cpu::ResourceAccess::body_of(function))) {
        if (error) {
            *error = mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorFunctionNotFound,
                                         "the function is not a kernel function");
        }
        return nullptr;
    }
    // The const_cast is needed because the pipeline retains the function, which changes its count.
    return new ComputePipelineState(this, const_cast<Function*>(function));
}

}  // namespace MTL

namespace mtl_cpu {

// The pointer is borrowed; it stays valid while the pipeline lives, because the pipeline holds the
// function and the function holds the body.
const FunctionBody* ResourceAccess::body(const MTL::ComputePipelineState* p) { return body_of(p->m_function); }
const FunctionBody* ResourceAccess::body_of(const MTL::Function* f) { return f->m_body.get(); }

}  // namespace mtl_cpu
