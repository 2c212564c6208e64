// libjpeg error handling shared by the JPEG reader and writer: errors jump back to the caller's recovery
// point.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kwel::image {

struct jpeg_error {
    jpeg_error_mgr mgr;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error exit: keeps the message and jumps to `recovery`; nothing is printed.
void my_error_exit(j_common_ptr info);

// Installs the handlers on `err` and returns the manager for the `err` field of a libjpeg object.
jpeg_error_mgr* jpeg_error_init(jpeg_error& err);

}  // namespace kwel::image
