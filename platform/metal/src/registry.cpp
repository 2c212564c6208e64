// The library registry: the C++ implementations that stand in for compiled Metal source.
#include <MetalCPU/registry.hpp>

#include <map>
#include <mutex>

#include "registry_lookup.hpp"

namespace mtl_cpu {

namespace {

// Keeps one table from source text to C++ functions, guarded by a mutex that each access takes.
// Registrations of the same text share an entry and are counted, and the entry goes when the last
// one is withdrawn. Look-ups hand out copies, so a caller holds no pointer into the table.
struct RegisteredLibrary {
    std::map<std::string, MTL::FunctionEntry> functions;
    std::string warnings;
    int registrations = 0;
};

struct Registry {
    std::mutex mutex;
    // The transparent comparison lets find take a string_view without building a string.
    std::map<std::string, RegisteredLibrary, std::less<>> libraries;
};

Registry& registry() {
    static Registry* const instance = new Registry();  // outlives every module's static registrations
    return *instance;
}

}  // namespace

void register_library(std::string_view source, std::vector<FunctionDefinition> functions, std::string warnings) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(source);
    if (it == r.libraries.end()) it = r.libraries.emplace(std::string(source), RegisteredLibrary{}).first;
    RegisteredLibrary& library = it->second;
    // A name registered again replaces its earlier function; the entry's other names stay, so
    // registrations merge.
    for (auto& f : functions) library.functions[f.name] = MTL::FunctionEntry{f.type, std::move(f.body)};
    if (!warnings.empty()) library.warnings = std::move(warnings);
    ++library.registrations;
}

void unregister_library(std::string_view source) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(source);
    // With two registrations the first call leaves a count of 1 and the entry whole; the second
    // reaches 0 and erases it.
    if (it != r.libraries.end() && --it->second.registrations <= 0) r.libraries.erase(it);
}

bool is_library_registered(std::string_view source) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.libraries.find(source) != r.libraries.end();
}

std::optional<LibraryLookup> find_library(std::string_view source) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(source);
    if (it == r.libraries.end()) return std::nullopt;
    return LibraryLookup{it->second.functions, it->second.warnings};
}

LibraryRegistration::LibraryRegistration(std::string source, std::vector<FunctionDefinition> functions,
                                         std::string warnings)
    : m_source(std::move(source)) {
    // The parameter was moved from, so the member is passed; the destructor needs the same text.
    register_library(m_source, std::move(functions), std::move(warnings));
}

LibraryRegistration::~LibraryRegistration() { unregister_library(m_source); }

}  // namespace mtl_cpu
