// Fault injection for OpenCL calls: a test executable that links ocl_faults.cpp has its OpenCL calls pass
// here first, so that a chosen call fails with a chosen code or a program is built from another text.
#pragma once

#include <CL/cl.h>

namespace ocl_faults {

// The (skip + 1)-th call of `function` from now fails once with `code`.
void fail(const char* function, cl_int code, int skip = 0);
// Programs are created from `text` instead of the caller's text; null restores the caller's.
void replace_program_text(const char* text);
// Calls of `function` since the last reset.
int calls(const char* function);
// Clears the armed fault, the replaced text and the counts.
void reset();

}  // namespace ocl_faults
