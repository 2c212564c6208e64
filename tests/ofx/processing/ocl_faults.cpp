// Fault injection for OpenCL calls: these definitions stand in front of the ICD loader's and forward to it.
#include "ocl_faults.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace ocl_faults {

namespace {

// Defines OpenCL entry points under their real names, so that calls from the test executable land
// here before they reach the loader. Each one passes its name to injected(), which counts the call
// and decides whether it fails; otherwise the call goes on to the real function found by next(). A
// test arms a single fault or swaps the program text through the functions of ocl_faults, and all
// of them share this one state under its mutex. Only one fault can be armed at a time, since a new
// one replaces the last.
struct state {
    std::mutex mutex;
    std::string function;
    cl_int code = CL_SUCCESS;
    int skip = 0;
    // Only the pointer is kept, so the text must stay alive until it is replaced or reset.
    const char* program_text = nullptr;
    std::map<std::string, int> calls;
};

state& faults() {
    // A local static is built on first use, so a wrapped call made during static initialisation
    // already finds it ready.
    static state s_state;
    return s_state;
}

// Counts the call and answers the code it must fail with, or CL_SUCCESS.
cl_int injected(const char* function) {
    state& s = faults();
    std::lock_guard lock(s.mutex);
    // Counted before the decision, so calls that are made to fail are included.
    ++s.calls[function];
    if (s.function != function) return CL_SUCCESS;
    // With skip 2 the first two matching calls read 2 and 1 and go through; the third reads 0 and
    // fails.
    if (s.skip-- > 0) return CL_SUCCESS;
    // Clearing the name disarms the fault, so the calls after it succeed again.
    s.function.clear();
    return s.code;
}

// The unnamed first argument only supplies the function type. RTLD_NEXT looks past this object for
// the name, where a plain lookup could find the wrapper itself and recurse without end.
template <typename F>
F* next(F*, const char* name) {
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void fail(const char* function, cl_int code, int skip) {
    std::lock_guard lock(faults().mutex);
    faults().function = function;
    faults().code = code;
    faults().skip = skip;
}

void replace_program_text(const char* text) {
    std::lock_guard lock(faults().mutex);
    faults().program_text = text;
}

int calls(const char* function) {
    std::lock_guard lock(faults().mutex);
    // A name that has not been called yet is inserted with the count 0, so asking about it is
    // valid.
    return faults().calls[function];
}

void reset() {
    std::lock_guard lock(faults().mutex);
    // The empty name is enough to disarm; code and skip may keep old values because fail() sets
    // both again.
    faults().function.clear();
    faults().program_text = nullptr;
    faults().calls.clear();
}

}  // namespace ocl_faults

using ocl_faults::injected;
using ocl_faults::next;

// Calls that answer an error code.
#define OCL_FORWARD_STATUS(name, params, args)                \
    cl_int name params {                                      \
        if (const cl_int code = injected(#name)) return code; \
        static const auto real = next(&name, #name);          \
        return real args;                                     \
    }

// Calls that answer an object and report the error code through their last argument.
#define OCL_FORWARD_OBJECT(type, name, params, args) \
    type name params {                               \
        if (const cl_int code = injected(#name)) {   \
            if (errcode_ret) *errcode_ret = code;    \
            return nullptr;                          \
        }                                            \
        static const auto real = next(&name, #name); \
        return real args;                            \
    }

extern "C" {

// The macro's #name is at once the text that fail() and calls() compare with and the symbol to
// look up, so tests must spell it exactly. An injected failure returns before the real function is
// touched, so the call has no effect at all.
OCL_FORWARD_STATUS(clGetCommandQueueInfo,
                   (cl_command_queue queue, cl_command_queue_info param, size_t size, void* value,
                    size_t* ret),
                   (queue, param, size, value, ret))
OCL_FORWARD_STATUS(clBuildProgram,
                   (cl_program program, cl_uint count, const cl_device_id* devices, const char* options,
                    void(CL_CALLBACK* notify)(cl_program, void*), void* user_data),
                   (program, count, devices, options, notify, user_data))
OCL_FORWARD_STATUS(clGetProgramBuildInfo,
                   (cl_program program, cl_device_id device, cl_program_build_info param, size_t size,
                    void* value, size_t* ret),
                   (program, device, param, size, value, ret))
OCL_FORWARD_STATUS(clEnqueueWriteBuffer,
                   (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                    const void* ptr, cl_uint count, const cl_event* wait, cl_event* event),
                   (queue, buffer, blocking, offset, size, ptr, count, wait, event))
OCL_FORWARD_STATUS(clEnqueueReadBuffer,
                   (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                    void* ptr, cl_uint count, const cl_event* wait, cl_event* event),
                   (queue, buffer, blocking, offset, size, ptr, count, wait, event))
OCL_FORWARD_STATUS(clSetKernelArg, (cl_kernel kernel, cl_uint index, size_t size, const void* value),
                   (kernel, index, size, value))
OCL_FORWARD_STATUS(clGetKernelWorkGroupInfo,
                   (cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param, size_t size,
                    void* value, size_t* ret),
                   (kernel, device, param, size, value, ret))
OCL_FORWARD_STATUS(clEnqueueNDRangeKernel,
                   (cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                    const size_t* global, const size_t* local, cl_uint count, const cl_event* wait,
                    cl_event* event),
                   (queue, kernel, dims, offset, global, local, count, wait, event))
OCL_FORWARD_OBJECT(cl_mem, clCreateBuffer,
                   (cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* errcode_ret),
                   (context, flags, size, host, errcode_ret))
OCL_FORWARD_OBJECT(cl_kernel, clCreateKernel, (cl_program program, const char* name, cl_int* errcode_ret),
                   (program, name, errcode_ret))

cl_program clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                     const size_t* lengths, cl_int* errcode_ret) {
    if (const cl_int code = injected("clCreateProgramWithSource")) {
        if (errcode_ret) *errcode_ret = code;
        return nullptr;
    }
    static const auto real = next(&clCreateProgramWithSource, "clCreateProgramWithSource");
    const char* text = nullptr;
    {
        // The lock covers only the copy of the pointer and is released before the real call.
        std::lock_guard lock(ocl_faults::faults().mutex);
        text = ocl_faults::faults().program_text;
    }
    if (!text) return real(context, count, strings, lengths, errcode_ret);
    // A null lengths array tells OpenCL that the single string ends at its terminating zero.
    return real(context, 1, &text, nullptr, errcode_ret);
}

}  // extern "C"
