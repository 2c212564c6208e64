// libjpeg error exit and message filter of the image library.
#include "kwel/image/jpeg_error.h"

#include <jerror.h>

namespace kwel::image {

void my_error_exit(j_common_ptr info) {
    auto* err = reinterpret_cast<jpeg_error*>(info->err);
    info->err->format_message(info, err->message);
    std::longjmp(err->recovery, 1);
}

namespace {

// Warnings are not printed; data that ends early, at the end of the file or at a marker inside a scan (a
// cut file with an end marker put back), is an error rather than a picture padded with grey.
void emit_message(j_common_ptr info, int level) {
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        my_error_exit(info);
}

}  // namespace

jpeg_error_mgr* jpeg_error_init(jpeg_error& err) {
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = my_error_exit;
    err.mgr.emit_message = emit_message;
    err.message[0] = '\0';
    return &err.mgr;
}

}  // namespace kwel::image
