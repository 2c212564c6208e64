// Preloaded into a host process by tests: records each call that changes process-wide state (allocator
// settings, umask, signal dispositions, environment, locale, working folder) with the module that made it,
// one line "<function> <module path>" per call, in the file named by TINTARA_GUEST_SPY_LOG.
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs before the real function in each wrapper and gives up silently on failure, so a missing
// variable or unwritable log loses the line but the call still goes through.
void record(const char* function, const void* caller) {
    const char* log = std::getenv("TINTARA_GUEST_SPY_LOG");
    if (log == nullptr) return;
    Dl_info info{};
    // dladdr maps the return address to the loaded object that contains it; an address in no known
    // object is logged as "?".
    const char* module = dladdr(caller, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
    char line[4096];
    const int length = std::snprintf(line, sizeof(line), "%s %s\n", function, module);
    // snprintf returns the length it needed, so 4096 or more means a cut line without its line
    // feed; it is dropped whole.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(line)) return;
    // O_APPEND puts each write at the current end, so processes that inherit the variable do not
    // overwrite each other's lines.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line, static_cast<std::size_t>(length));
    ::close(fd);
}

template <typename Function>
Function* next(const char* name) {
    // RTLD_NEXT searches after this library; a plain lookup could find the wrapper itself and
    // recurse without end.
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int mallopt(int option, int value) {
    // Taken here rather than inside record, where the return address would point into this
    // library.
    record("mallopt", __builtin_return_address(0));
    // The static keeps the pointer, so the lookup happens on the first call only.
    static auto* real = next<int(int, int)>("mallopt");
    return real(option, value);
}

// umask has no query form: reading the mask by setting and restoring it leaves two lines.
mode_t umask(mode_t mask) {
    record("umask", __builtin_return_address(0));
    static auto* real = next<mode_t(mode_t)>("umask");
    return real(mask);
}

int setenv(const char* name, const char* value, int overwrite) {
    record("setenv", __builtin_return_address(0));
    static auto* real = next<int(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

// Clearing the log variable itself is still recorded, because record reads it before the real
// call.
int unsetenv(const char* name) {
    record("unsetenv", __builtin_return_address(0));
    static auto* real = next<int(const char*)>("unsetenv");
    return real(name);
}

int putenv(char* text) {
    record("putenv", __builtin_return_address(0));
    static auto* real = next<int(char*)>("putenv");
    return real(text);
}

// Queries (a null locale or action) change nothing and are not recorded.
char* setlocale(int category, const char* locale) {
    if (locale != nullptr) record("setlocale", __builtin_return_address(0));
    static auto* real = next<char*(int, const char*)>("setlocale");
    return real(category, locale);
}

int sigaction(int number, const struct sigaction* action, struct sigaction* previous) {
    if (action != nullptr) record("sigaction", __builtin_return_address(0));
    static auto* real = next<int(int, const struct sigaction*, struct sigaction*)>("sigaction");
    return real(number, action, previous);
}

sighandler_t signal(int number, sighandler_t handler) {
    record("signal", __builtin_return_address(0));
    static auto* real = next<sighandler_t(int, sighandler_t)>("signal");
    return real(number, handler);
}

// A relative log path would resolve against the new folder from the next record on.
int chdir(const char* path) {
    record("chdir", __builtin_return_address(0));
    static auto* real = next<int(const char*)>("chdir");
    return real(path);
}

int fchdir(int fd) {
    record("fchdir", __builtin_return_address(0));
    static auto* real = next<int(int)>("fchdir");
    return real(fd);
}

}  // extern "C"
