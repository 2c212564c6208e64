// Transfer functions between signal values and linear light: PQ, HLG, BT.1886, sRGB and BT.709.
#pragma once

#include <glm/glm.hpp>

namespace kwel::color::transfer_functions {

// SMPTE ST 2084, reference 10000 nits.
float linear_nits_to_pq(float nits);
float pq_to_linear_nits(float signal);

// BT.2100 HLG OETF and its inverse on scene light (1.0 = nominal peak).
float hlg_signal_to_scene_linear(float signal);
float hlg_scene_linear_to_signal(float scene);

// HLG on display light (nominal peak 1000 nits), with the BT.2020 luminance for the system gamma.
float display_linear_nits_to_hlg_signal(float nits, float system_gamma);
glm::vec3 display_linear_nits_to_hlg_signal(const glm::vec3& nits, float system_gamma);
float hlg_signal_to_display_linear_nits(float signal, float system_gamma);
glm::vec3 hlg_signal_to_display_linear_nits(const glm::vec3& signal, float system_gamma);
float hlg_signal_to_display_linear_nits_target_peak(float signal, float target_peak);
glm::vec3 hlg_signal_to_display_linear_nits_target_peak(const glm::vec3& signal, float target_peak);

// BT.1886 with white and black luminance in nits.
float bt1886_signal_to_display_linear_nits(float signal, float gamma, float white_nits, float black_nits);
float display_linear_nits_to_bt1886_signal(float nits, float gamma, float white_nits, float black_nits);

float srgb_to_linear(float value);
glm::vec3 srgb_to_linear(const glm::vec3& value);
float linear_to_srgb(float value);
glm::vec3 linear_to_srgb(const glm::vec3& value);

float rec709_to_linear(float value);
glm::vec3 rec709_to_linear(const glm::vec3& value);
float linear_to_rec709(float value);
glm::vec3 linear_to_rec709(const glm::vec3& value);

}  // namespace kwel::color::transfer_functions
