// Stand-in for the editor's pixel formats: 32-bit four-character codes whose bytes in memory spell the code.
#pragma once

#include <cstdint>

using PrPixelFormat = uint32_t;

// The code whose little-endian bytes are the four characters, first character first.
constexpr PrPixelFormat make_four_cc(const char (&code)[5]) {
    return static_cast<PrPixelFormat>(static_cast<uint8_t>(code[0])) |
           static_cast<PrPixelFormat>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<PrPixelFormat>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<PrPixelFormat>(static_cast<uint8_t>(code[3])) << 24;
}

inline constexpr PrPixelFormat PrPixelFormat_BGRA_4444_8u = make_four_cc("bgra");  // 8-bit B, G, R, A
inline constexpr PrPixelFormat PrPixelFormat_VUYA_4444_8u = make_four_cc("VUYA");  // 8-bit YCbCr
inline constexpr PrPixelFormat PrPixelFormat_RGB_444_10u = make_four_cc("RGB1");   // 10-bit RGB
inline constexpr PrPixelFormat PrPixelFormat_V210_422_10u = make_four_cc("v211");  // 10-bit YCbCr, V210 rows
inline constexpr PrPixelFormat PrPixelFormat_RGB_444_12u_PQ =
    make_four_cc("@PQ2");  // 3 × 16-bit words, 12-bit PQ
inline constexpr PrPixelFormat PrPixelFormat_BGRA_4444_32f = make_four_cc("BGra");  // 16 bytes per pixel
inline constexpr PrPixelFormat PrPixelFormat_BGRA_4444_32f_Linear = make_four_cc("BGaL");
inline constexpr PrPixelFormat PrPixelFormat_Invalid = make_four_cc("badf");

static_assert(PrPixelFormat_BGRA_4444_8u == 0x61726762);
static_assert(PrPixelFormat_VUYA_4444_8u == 0x41595556);
static_assert(PrPixelFormat_RGB_444_10u == 0x31424752);
static_assert(PrPixelFormat_V210_422_10u == 0x31313276);
static_assert(PrPixelFormat_RGB_444_12u_PQ == 0x32515040);
static_assert(PrPixelFormat_BGRA_4444_32f == 0x61724742);
static_assert(PrPixelFormat_BGRA_4444_32f_Linear == 0x4c614742);
static_assert(PrPixelFormat_Invalid == 0x66646162);
