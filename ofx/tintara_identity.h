// Tintara4's identity: identifier, version, label, grouping and description, fixed at build time.
#pragma once

namespace qel::ofx_identity {

// TINTARA_OFX_MAKER_ID (reverse domain) and TINTARA_OFX_MAKER_WEB (web domain) are build settings; the
// version is the project's.
inline constexpr const char* plugin_id = TINTARA_OFX_MAKER_ID ".tintara4";
inline constexpr unsigned int version_major = TINTARA_VERSION_MAJOR;
inline constexpr unsigned int version_minor = TINTARA_VERSION_MINOR;
inline constexpr const char* label = "Tintara " TINTARA_VERSION " (" TINTARA_OFX_MAKER_WEB ")";
inline constexpr const char* grouping = "Scopes";
inline constexpr const char* description = "Tintara OFX plugin by " TINTARA_OFX_MAKER_WEB;

}  // namespace qel::ofx_identity
