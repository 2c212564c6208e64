// Tintara4's instance: construction and destruction log lines and the remote viewer's connection state.
#include "ofx/tintara_plugin_ofx.h"

#include "kwel/core/logger.h"
#include "ofx/remote_connection.h"
#include "ofx/tintara_factory.h"
#include "ofx/tintara_identity.h"

// Keeps two atomics for the render entry: a deadline up to which the viewer counts as connected,
// and a flag that marks first renders.
TintaraPluginOFX::TintaraPluginOFX(OfxImageEffectStruct* handle, TintaraFactory& factory)
    : TintaraOFXBase(handle, factory) {
    kwel::core::log()->debug("TintaraPluginOFX {}", qel::ofx_identity::label);
}

TintaraPluginOFX::~TintaraPluginOFX() {
    kwel::core::log()->info("~TintaraPluginOFX() {}", qel::ofx_identity::label);
}

void TintaraPluginOFX::remote_launch_requested() {
    m_remote_deadline_ms = qel::steady_now_ms() + qel::remote_grace_ms;
    // Clearing the flag makes the next render a first one, which export_frame lets through even
    // without a viewer.
    m_first_render_done = false;
}

bool TintaraPluginOFX::refresh_remote_connection_state() {
    return qel::remote_connected(*m_factory.get_server(), m_remote_deadline_ms, qel::steady_now_ms());
}
