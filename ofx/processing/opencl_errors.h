// Names of OpenCL error codes and the one-line failure text that the OpenCL back-end writes.
#pragma once

#include <CL/cl.h>

namespace qel {

// The OpenCL 1.0 name of an error code; "" for -13..-29, "Unspecified Error" for unknown codes.
const char* ocl_error_string(cl_int code);

// True when code is not CL_SUCCESS; then writes "<message> [<code>] - <name>\n" into error (if given).
bool CheckError(cl_int code, const char* message, char* error);

}  // namespace qel
