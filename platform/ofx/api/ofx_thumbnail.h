/* Host extension: the clip property that marks a render made for a thumbnail (int, 0 or 1). */
#ifndef TINTARA_PLATFORM_OFX_THUMBNAIL_H
#define TINTARA_PLATFORM_OFX_THUMBNAIL_H

/* The value keeps the leading "k", as hosts that define the property spell it. */
#define kOfxImageClipPropThumbnail "kOfxImageClipPropThumbnail"

#endif
