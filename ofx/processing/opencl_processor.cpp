// The OpenCL back-end: builds the kernels once per host command queue and runs them on that queue.
#include "ofx/processing/opencl_processor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ofx/processing/kernel_code.h"
#include "ofx/processing/opencl_errors.h"

namespace qel {

namespace {

constexpr size_t k_table_bytes = 4096;

// The process-wide lock of the context map; it is held through any program build.
struct OCLLocker {
    std::mutex mutex;
};

OCLLocker& ocl_locker() {
    static OCLLocker s_locker;
    return s_locker;
}

void release_mem(cl_mem& mem) {
    if (mem) clReleaseMemObject(mem);
    mem = nullptr;
}

size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Groups wider than this gain nothing on a CPU device and leave GPU compute units idle.
constexpr size_t k_widest_group = 1024;

// One row-high group width for `width` work items: a multiple of the kernel's preferred multiple (the
// vector width on a CPU device) that divides the padded width, so that at most one multiple is padding.
cl_int group_width(cl_kernel kernel, cl_device_id device, int width, size_t& group) {
    size_t largest = 0, multiple = 0;
    cl_int result = clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(largest),
                                             &largest, nullptr);
    if (result != CL_SUCCESS) return result;
    result = clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                      sizeof(multiple), &multiple, nullptr);
    if (result != CL_SUCCESS) return result;
    largest = std::min(largest, k_widest_group);
    if (multiple == 0 || multiple > largest) multiple = 1;
    const size_t padded = round_up(static_cast<size_t>(width), multiple);
    group = multiple;
    for (size_t candidate = largest / multiple * multiple; candidate > multiple; candidate -= multiple) {
        if (padded % candidate == 0) {
            group = candidate;
            break;
        }
    }
    return CL_SUCCESS;
}

// Work items of a row `width` pixels wide: one per block of pixels, the last block maybe short.
int row_items(int width) {
    return (width + k_opencl_block - 1) / k_opencl_block;
}

// One row-high groups of `group` work items over width x height, the width padded to a whole group.
cl_int enqueue_rows(cl_command_queue queue, cl_kernel kernel, size_t group, int width, int height) {
    const size_t global[2] = {round_up(static_cast<size_t>(width), group), static_cast<size_t>(height)};
    const size_t local[2] = {group, 1};
    return clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
}

}  // namespace

OCLContext::~OCLContext() {
    release_mem(d_lut);
    release_mem(d_scale);
    release_mem(d_frame);
    if (tintara_kernel) clReleaseKernel(tintara_kernel);
    if (compact_kernel) clReleaseKernel(compact_kernel);
    if (program) clReleaseProgram(program);
}

std::shared_ptr<OCLContext> OpenCLProcessor::get_context(cl_command_queue queue, char* error) {
    std::lock_guard lock(ocl_locker().mutex);
    if (auto found = m_contexts.find(queue); found != m_contexts.end()) return found->second;

    auto context = std::make_shared<OCLContext>();
    cl_int result =
        clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(cl_device_id), &context->device, nullptr);
    if (CheckError(result, "Unable to get the OpenCL command queue device", error)) return nullptr;
    result = clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(cl_context), &context->context, nullptr);
    if (CheckError(result, "Unable to get the OpenCL command queue context", error)) return nullptr;
    if (!load_kernels(*context, error)) return nullptr;

    m_contexts[queue] = context;
    return context;
}

bool OpenCLProcessor::load_kernels(OCLContext& context, char* error) {
    cl_int result = CL_SUCCESS;
    const char* source = OpenCLKernel_code;
    context.program = clCreateProgramWithSource(context.context, 1, &source, nullptr, &result);
    if (CheckError(result, "Unable to create the OpenCL program", error)) return false;

    const cl_int build = clBuildProgram(context.program, 0, nullptr, nullptr, nullptr, nullptr);
    cl_build_status status = CL_BUILD_NONE;
    result = clGetProgramBuildInfo(context.program, context.device, CL_PROGRAM_BUILD_STATUS, sizeof(status),
                                   &status, nullptr);
    if (CheckError(result, "Unable to get OpenCL build status", error)) return false;

    if (build != CL_SUCCESS || status != CL_BUILD_SUCCESS) {
        size_t log_size = 0;
        result = clGetProgramBuildInfo(context.program, context.device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                       &log_size);
        if (CheckError(result, "Unable to get OpenCL build log size", error)) return false;
        std::vector<char> log(log_size + 1, '\0');
        result = clGetProgramBuildInfo(context.program, context.device, CL_PROGRAM_BUILD_LOG, log_size,
                                       log.data(), nullptr);
        if (CheckError(result, "Unable to get OpenCL build log", error)) return false;
        std::printf("BUILD LOG:\n%s\n", log.data());
        std::fflush(stdout);
        if (error) {
            std::snprintf(error, k_error_buffer_size, "OpenCL program build failed [%d] - %s\n%s", build,
                          ocl_error_string(build), log.data());
        }
        return false;
    }

    context.compact_kernel = clCreateKernel(context.program, "CompactKernel", &result);
    if (CheckError(result, "Unable to create the CompactKernel", error)) return false;
    context.tintara_kernel = clCreateKernel(context.program, "TintaraKernel", &result);
    if (CheckError(result, "Unable to create the TintaraKernel", error)) return false;
    return true;
}

void OpenCLProcessor::run_tintara(void* queue_handle, const TintaraRun& run, char* error) {
    const float* source = run.source;
    const int w = run.width, h = run.height;
    if (!source || !run.output) {
        CheckError(CL_INVALID_MEM_OBJECT, "OpenCL source or destination buffer is null", error);
        return;
    }
    auto queue = static_cast<cl_command_queue>(queue_handle);
    if (!queue) {
        CheckError(CL_INVALID_COMMAND_QUEUE, "Invalid OpenCL render arguments", error);
        return;
    }
    if (w <= 0 || h <= 0) {
        CheckError(CL_INVALID_VALUE, "Invalid OpenCL render arguments", error);
        return;
    }
    const auto context = get_context(queue, error);
    if (!context) return;

    std::lock_guard lock(context->run_lock);
    cl_int result = CL_SUCCESS;
    if (!context->d_lut) {
        context->d_lut = clCreateBuffer(context->context, CL_MEM_READ_ONLY, k_table_bytes, nullptr, &result);
        if (CheckError(result, "Unable to allocate the d_lut", error)) {
            context->d_lut = nullptr;
            return;
        }
    }
    if (run.upload_table) {
        result = clEnqueueWriteBuffer(queue, context->d_lut, CL_TRUE, 0, k_table_bytes, run.table, 0, nullptr,
                                      nullptr);
        if (CheckError(result, "Unable to get the d_lut", error)) return;
    }

    const int64_t strip_bytes = run.strip.bytes();
    const bool has_strip = strip_bytes > 0;
    if (has_strip) {
        if (context->d_scale && context->d_scale_size == strip_bytes) {
            result =
                clEnqueueWriteBuffer(queue, context->d_scale, CL_TRUE, 0, static_cast<size_t>(strip_bytes),
                                     run.strip.pixels, 0, nullptr, nullptr);
            if (CheckError(result, "Unable to get the d_scale", error)) return;
        } else {
            release_mem(context->d_scale);
            context->d_scale_size = 0;
            context->d_scale = clCreateBuffer(context->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                              static_cast<size_t>(strip_bytes),
                                              const_cast<uint8_t*>(run.strip.pixels), &result);
            if (CheckError(result, "Unable to alocate & copy the p_Scale", error)) {
                context->d_scale = nullptr;
                return;
            }
            context->d_scale_size = strip_bytes;
        }
    }

    cl_kernel kernel = context->tintara_kernel;
    const cl_mem source_mem = reinterpret_cast<cl_mem>(const_cast<float*>(source));
    const cl_mem output_mem = reinterpret_cast<cl_mem>(run.output);
    const cl_int scale_enabled = has_strip ? 1 : 0;
    cl_int args = clSetKernelArg(kernel, 0, sizeof(cl_mem), &source_mem);
    args |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &output_mem);
    args |= clSetKernelArg(kernel, 2, sizeof(cl_int), &w);
    args |= clSetKernelArg(kernel, 3, sizeof(cl_int), &h);
    args |= clSetKernelArg(kernel, 4, sizeof(cl_mem), &context->d_lut);
    args |= clSetKernelArg(kernel, 5, sizeof(cl_mem), &context->d_scale);
    args |= clSetKernelArg(kernel, 6, sizeof(cl_int), &run.strip.x);
    args |= clSetKernelArg(kernel, 7, sizeof(cl_int), &run.strip.y);
    args |= clSetKernelArg(kernel, 8, sizeof(cl_int), &run.strip.width);
    args |= clSetKernelArg(kernel, 9, sizeof(cl_int), &run.strip.height);
    args |= clSetKernelArg(kernel, 10, sizeof(cl_float), &run.opacity);
    args |= clSetKernelArg(kernel, 11, sizeof(cl_int), &scale_enabled);
    args |= clSetKernelArg(kernel, 12, sizeof(cl_int), &run.mode);
    if (CheckError(args, "Unable to set the kernel args in RunTintaraKernel", error)) return;

    const int items = row_items(w);
    size_t group = 0;
    result = group_width(kernel, context->device, items, group);
    if (CheckError(result, "Unable to get the TintaraKernel work group size", error)) return;
    result = enqueue_rows(queue, kernel, group, items, h);
    CheckError(result, "Unable to run the kernel RunTintaraKernel", error);
}

void OpenCLProcessor::run_compact(void* queue_handle, const float* source, uint8_t* target, int w_small,
                                  int h_small, int w_big, int h_big, char* error) {
    if (!source || !target) {
        CheckError(CL_INVALID_MEM_OBJECT, "OpenCL compact source or destination buffer is null", error);
        return;
    }
    auto queue = static_cast<cl_command_queue>(queue_handle);
    if (!queue) {
        CheckError(CL_INVALID_COMMAND_QUEUE, "Invalid OpenCL compact arguments", error);
        return;
    }
    if (w_small <= 0 || h_small <= 0 || w_big <= 0 || h_big <= 0) {
        CheckError(CL_INVALID_VALUE, "Invalid OpenCL compact arguments", error);
        return;
    }
    const auto context = get_context(queue, error);
    if (!context) return;

    std::lock_guard lock(context->run_lock);
    const uint64_t target_bytes = static_cast<uint64_t>(w_small) * static_cast<uint64_t>(h_small) * 4;
    cl_int result = CL_SUCCESS;
    if (!context->d_frame || context->d_frame_width != static_cast<uint64_t>(w_small) ||
        context->d_frame_height != static_cast<uint64_t>(h_small)) {
        context->d_frame_width = static_cast<uint64_t>(w_small);
        context->d_frame_height = static_cast<uint64_t>(h_small);
        release_mem(context->d_frame);
        context->d_frame =
            clCreateBuffer(context->context, CL_MEM_WRITE_ONLY, target_bytes, nullptr, &result);
        if (CheckError(result, "Unable to allocate the d_frame", error)) {
            context->d_frame = nullptr;
            return;
        }
    }

    cl_kernel kernel = context->compact_kernel;
    const cl_mem source_mem = reinterpret_cast<cl_mem>(const_cast<float*>(source));
    cl_int args = clSetKernelArg(kernel, 0, sizeof(cl_mem), &source_mem);
    args |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &context->d_frame);
    args |= clSetKernelArg(kernel, 2, sizeof(cl_int), &w_small);
    args |= clSetKernelArg(kernel, 3, sizeof(cl_int), &h_small);
    args |= clSetKernelArg(kernel, 4, sizeof(cl_int), &w_big);
    args |= clSetKernelArg(kernel, 5, sizeof(cl_int), &h_big);
    if (CheckError(args, "Unable to set the kernel args for RunOpenCLCompact", error)) return;

    const int items = row_items(w_small);
    size_t group = 0;
    result = group_width(kernel, context->device, items, group);
    if (CheckError(result, "Unable to get the CompactKernel work group size", error)) return;
    result = enqueue_rows(queue, kernel, group, items, h_small);
    if (CheckError(result, "Unable to run the kernel RunOpenCLCompact", error)) return;
    result =
        clEnqueueReadBuffer(queue, context->d_frame, CL_TRUE, 0, target_bytes, target, 0, nullptr, nullptr);
    CheckError(result, "Unable to run the kernel clEnqueueReadBuffer", error);
}

void OpenCLProcessor::copy_in_out(void* queue_handle, const float* source, float* output, int w, int h) {
    auto queue = static_cast<cl_command_queue>(queue_handle);
    if (!queue || !source || !output || w <= 0 || h <= 0) return;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4 * sizeof(float);
    const cl_mem source_mem = reinterpret_cast<cl_mem>(const_cast<float*>(source));
    const cl_mem output_mem = reinterpret_cast<cl_mem>(output);
    if (clEnqueueCopyBuffer(queue, source_mem, output_mem, 0, 0, bytes, 0, nullptr, nullptr) == CL_SUCCESS) {
        clFinish(queue);
    }
}

void OpenCLProcessor::release() {
    std::lock_guard lock(ocl_locker().mutex);
    m_contexts.clear();
}

}  // namespace qel
