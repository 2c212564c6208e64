// The colour-space vocabulary shared by the colour library and the frame header, declared below both.
#pragma once

#include <cstdint>

// The frame header names this type; it lives here so that colour code needs no transport code.
namespace kwel::network {

// Values travel in the frame header: they must never change.
enum class color_space : int32_t { unknown = -1, ccir601 = 0, rec709 = 1, rec2020 = 2 };

}  // namespace kwel::network
