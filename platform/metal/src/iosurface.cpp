// The IOSurface stand-in: a zeroed, row-aligned pixel buffer with its properties.
#include <IOSurface/IOSurface.hpp>

#include <Foundation/NSNumber.hpp>

#include <memory>

#include "log.hpp"

namespace mtl_cpu {

// Builds pixel surfaces from a property dictionary and exposes their geometry and memory through
// C-style functions. IOSurfaceCreate reads the numbers under the key strings, checks them and
// allocates the object, which owns its pixel memory until the last reference goes. The getters
// accept null and then answer zero or null. The CF functions map straight onto the reference count
// of NS::Object, so a surface made here is given back with CFRelease.
class IOSurface : public NS::Referencing<IOSurface> {
public:
    // The parameters hide the fields of the same names, so the allocation uses the arguments.
    // make_unique value-initialises the array, which is what makes a new surface start out as zero
    // bytes.
    IOSurface(size_t width, size_t height, OSType format, size_t bytes_per_element, size_t bytes_per_row)
        : width(width),
          height(height),
          format(format),
          bytes_per_element(bytes_per_element),
          bytes_per_row(bytes_per_row),
          memory(std::make_unique<std::byte[]>(bytes_per_row * height)) {}
    size_t width, height;
    OSType format;
    size_t bytes_per_element, bytes_per_row;
    std::unique_ptr<std::byte[]> memory;
};

}  // namespace mtl_cpu

namespace {

NS::String* key(const char* name) {
    return NS::String::alloc()->init(name, NS::UTF8StringEncoding);  // process-lifetime constant
}

// Leaves value untouched when the key is absent, so a caller can preset a default and ignore the
// result, as is done for the pixel format.
bool read_number(const NS::Dictionary* properties, NS::String* name, uint64_t& value) {
    const auto* number = properties->object<NS::Number>(name);
    if (!number) return false;
    value = number->unsignedLongLongValue();
    return true;
}

}  // namespace

// The string is made on the first call and the same pointer is returned afterwards; the other key
// functions work alike.
NS::String* kIOSurfaceWidth() {
    static NS::String* const k = key("IOSurfaceWidth");
    return k;
}
NS::String* kIOSurfaceHeight() {
    static NS::String* const k = key("IOSurfaceHeight");
    return k;
}
NS::String* kIOSurfacePixelFormat() {
    static NS::String* const k = key("IOSurfacePixelFormat");
    return k;
}
NS::String* kIOSurfaceBytesPerElement() {
    static NS::String* const k = key("IOSurfaceBytesPerElement");
    return k;
}
NS::String* kIOSurfaceBytesPerRow() {
    static NS::String* const k = key("IOSurfaceBytesPerRow");
    return k;
}

IOSurfaceRef IOSurfaceCreate(const NS::Dictionary* properties) {
    uint64_t width = 0, height = 0, format = 0, element = 0, row = 0;
    // The null test must come first because the reads dereference properties. The upper limits
    // keep width * element at 16384 * 16 = 262144 bytes or less.
    if (!properties || !read_number(properties, kIOSurfaceWidth(), width) ||
        !read_number(properties, kIOSurfaceHeight(), height) || !read_number(properties, kIOSurfaceBytesPerElement(), element) ||
        width == 0 || height == 0 || element == 0 || width > 16384 || height > 16384 || element > 16) {
        mtl_cpu::log()->error("IOSurfaceCreate: incomplete or invalid properties");
        return nullptr;
    }
    // The format is optional and stays 0 when it is not given.
    read_number(properties, kIOSurfacePixelFormat(), format);
    // Rows are padded to 64 bytes unless a row pitch is given, so readers must honour the pitch.
    if (!read_number(properties, kIOSurfaceBytesPerRow(), row)) row = (width * element + 63) / 64 * 64;
    // Only a given pitch can fail here, since the default is rounded up: 100 pixels of 4 bytes
    // need 400 bytes and get (400 + 63) / 64 * 64 = 448.
    if (row < width * element) {
        mtl_cpu::log()->error("IOSurfaceCreate: {} bytes per row are too few", row);
        return nullptr;
    }
    // The caller receives the first reference.
    return new mtl_cpu::IOSurface(width, height, static_cast<OSType>(format), element, row);
}

size_t IOSurfaceGetWidth(IOSurfaceRef s) { return s ? s->width : 0; }
size_t IOSurfaceGetHeight(IOSurfaceRef s) { return s ? s->height : 0; }
size_t IOSurfaceGetBytesPerElement(IOSurfaceRef s) { return s ? s->bytes_per_element : 0; }
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef s) { return s ? s->bytes_per_row : 0; }
size_t IOSurfaceGetAllocSize(IOSurfaceRef s) { return s ? s->bytes_per_row * s->height : 0; }
OSType IOSurfaceGetPixelFormat(IOSurfaceRef s) { return s ? s->format : 0; }
// The pointer is borrowed and is valid only while the surface lives.
void* IOSurfaceGetBaseAddress(IOSurfaceRef s) { return s ? s->memory.get() : nullptr; }

// The pointer is treated as an NS::Object without a check, so it must hold the address of one.
const void* CFRetain(const void* object) {
    if (object) const_cast<NS::Object*>(static_cast<const NS::Object*>(object))->retain();
    return object;
}

void CFRelease(const void* object) {
    if (object) const_cast<NS::Object*>(static_cast<const NS::Object*>(object))->release();
}

long CFGetRetainCount(const void* object) {
    return object ? static_cast<long>(static_cast<const NS::Object*>(object)->retainCount()) : 0;
}
