// Stand-in for IOSurface: a shared pixel buffer described by width, height, format code and element size.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Foundation/NSDictionary.hpp>
#include <Foundation/NSString.hpp>

namespace mtl_cpu {
class IOSurface;
}

using IOSurfaceRef = mtl_cpu::IOSurface*;
using OSType = uint32_t;

// Property keys of IOSurfaceCreate (values are NS::Number objects).
NS::String* kIOSurfaceWidth();
NS::String* kIOSurfaceHeight();
NS::String* kIOSurfacePixelFormat();
NS::String* kIOSurfaceBytesPerElement();
NS::String* kIOSurfaceBytesPerRow();

// A new surface with one reference for the caller, or null when the properties are incomplete.
IOSurfaceRef IOSurfaceCreate(const NS::Dictionary* properties);
size_t IOSurfaceGetWidth(IOSurfaceRef surface);
size_t IOSurfaceGetHeight(IOSurfaceRef surface);
size_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface);
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface);
size_t IOSurfaceGetAllocSize(IOSurfaceRef surface);
OSType IOSurfaceGetPixelFormat(IOSurfaceRef surface);
void* IOSurfaceGetBaseAddress(IOSurfaceRef surface);

// Reference counting of surfaces (and of any other stand-in object).
const void* CFRetain(const void* object);
void CFRelease(const void* object);
long CFGetRetainCount(const void* object);
