// Stand-in for the dispatch data object that carries library bytecode: an owned copy of the bytes.
#pragma once

#include <cstddef>

struct dispatch_data_s;
using dispatch_data_t = dispatch_data_s*;
using dispatch_queue_t = void*;

#define DISPATCH_DATA_DESTRUCTOR_DEFAULT nullptr

// Copies the bytes (the default destructor); queue and destructor are accepted and ignored.
dispatch_data_t dispatch_data_create(const void* buffer, size_t size, dispatch_queue_t queue, void* destructor);
size_t dispatch_data_get_size(dispatch_data_t data);
const void* dispatch_data_bytes(dispatch_data_t data);
void dispatch_release(dispatch_data_t data);
