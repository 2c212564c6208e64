// The main view's set-up, per-frame interface order, frame display through the colour table, and the
// hand-off of received frames to the screen (in place, or through the texture uploader).
#include <imgui.h>

#include "kwel/app/app.h"
#include "kwel/app/imgui_extras.h"
#include "kwel/core/logger.h"
#include "kwel/system/globals.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/shader_types.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_transfers.h"
#include "remote/main_view.h"
#include "remote/tintara_program.h"
#include "remote/tintara_texels.h"
#include "remote/viewer_images.h"

namespace qel {

namespace {

namespace ks = kwel::system;

constexpr int k_table_entries = 1024;

// Every texture of the viewer: 2-D, one level, linear filters, clamped, double-buffered.
ks::texture_desc viewer_texture(int width, int height, ks::texture::pixel_format format) {
    ks::texture_desc d;
    d.type = 0;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.num_mipmaps = 1;
    d.pixel_format = format;
    d.min_filter = d.mag_filter = 1;
    d.wrap_u = d.wrap_v = d.wrap_w = 1;
    d.max_lod = 1000.0f;
    d.double_buffered = true;
    return d;
}

ks::texture_desc result_desc(int width, int height) {
    ks::texture_desc d = viewer_texture(width, height, ks::texture::RGBA8Unorm);
    d.render_target = true;
    d.label = "tintara result";
    return d;
}

ks::texture_desc mapping_desc() {
    ks::texture_desc d = viewer_texture(1, k_table_entries, ks::texture::RGBA32Float);
    d.label = "tintara mapping";
    return d;
}

ks::texture_desc texel_records_desc(int rows) {
    ks::texture_desc d = viewer_texture(shaders::k_texel_record_columns, rows, ks::texture::RGBA32Uint);
    d.min_filter = d.mag_filter = ks::filter_nearest;
    d.label = "tintara texel records";
    return d;
}

ks::texture new_picture(const unsigned char* pixels, int width, int height) {
    ks::texture_desc d = viewer_texture(width, height, ks::texture::RGBA8Unorm);
    d.data = pixels;
    d.data_size = uint64_t(width) * height * 4;
    return ks::resource_system::ptr->new_texture(d);
}

}  // namespace

bool MainView::init(kwel::app&) {
    ks::resource_system* resources = ks::resource_system::ptr;
    if (!resources) return true;
    intro_texture = new_picture(bg_image_data(), intro_width, intro_height);
    logo_texture = new_picture(qel_logo_data(), logo_size, logo_size);
    ks::shader_desc program;
    program.label = "tintara";
    program.sg_desc = &shaders::tintara_program_shader_desc();
    tintara_shader = resources->new_shader(program);
    result_texture = resources->new_texture(result_desc(1920, 1080));
    mapping_texture = resources->new_texture(mapping_desc());
    texel_texture = resources->new_texture(texel_records_desc(k_table_entries - 1));
    engine.init(false);
    settings.mode = 0;
    engine.load_legacy_preset(0);
    rebuild_tintara();
    show_menu_bar = true;
    if (startup_connection != ConnectDevice::None) {
        const ConnectDevice source = startup_connection;
        startup_connection = ConnectDevice::None;
        queue_on_main_thread([this, source] {
            if (device != ConnectDevice::None) return;
            selected_device = source;
            connect(source);
        });
    }
    return true;
}

void MainView::rebuild_tintara() {
    if (const std::int32_t mode = engine_mode_of(display_mode); mode >= 0) settings.mode = mode;
    table_data.resize(k_table_entries * 4);
    engine.process(settings, table_data.data());
    ks::texture_desc d = mapping_desc();
    d.data = table_data.data();
    d.data_size = table_data.size() * sizeof(float);
    ++table_generation;
    if (ks::resource_system::ptr) ks::resource_system::ptr->update_texture(mapping_texture, d);
}

void MainView::render_ui(kwel::app& application) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true)) show_menu_bar = !show_menu_bar;
    draw_info_msg();
    draw_intro();
    draw_menu(application);
    draw_about_wnd();
    draw_ss_settings_wnd();
    run_main_thread_actions();
}

void MainView::render(kwel::app&) {
    manage_memory();
    if (device == ConnectDevice::None) return;
    draw_display();
    if (!client || silence_ms() < k_no_signal_ms) return;
    ImGui::PushBigFont();
    static const ImVec2 text_size = ImGui::CalcTextSize("No signal", nullptr, false, -1.0f);
    const ImVec2 window = ImGui::GetMainViewport()->Size;
    const ImVec2 at(window.x / 2 - text_size.x / 2, float(menu_bar_height) + window.y / 2 - text_size.y / 2);
    ImGui::GetBackgroundDrawList()->AddText(at, 0xFAFAFAFA, "No signal");
    ImGui::PopFont();
}

void MainView::draw_display() {
    ks::resource_system* resources = ks::resource_system::ptr;
    ks::texture_data* frame =
        resources && frame_texture.id ? resources->get_texture_data(frame_texture) : nullptr;
    if (!frame || frame->desc.width == 0 || frame->desc.height == 0) return;
    const int w = frame->desc.width, h = frame->desc.height;
    const ImVec2 window = ImGui::GetMainViewport()->Size;
    const float top = show_menu_bar ? float(menu_bar_height) : 0.0f;
    const picture_rect rect = fit_picture(window.x, window.y, top, float(w), float(h));
    const bool coded_here = device != ConnectDevice::Ofx;
    if (coded_here) {
        ks::texture_data* result = resources->get_texture_data(result_texture);
        if (!result || result->desc.width != w || result->desc.height != h) {
            result_texture = resources->new_or_update_texture(result_texture, result_desc(w, h));
            coded.reset();
        }
        shaders::fs_params params;
        params.image_size[0] = float(w);
        params.image_size[1] = float(h);
        params.opacity = settings.opacity;
        params.processing_mode = settings.mode;
        ks::render_pass_desc pass;
        pass.target = result_texture;
        pass.shader = tintara_shader;
        pass.width = w;
        pass.height = h;
        pass.load_action = 2;  // every pixel is written
        pass.inputs[0] = {0, frame_texture};
        pass.inputs[1] = {1, mapping_texture};
        pass.uniforms[0] = {&params, sizeof params};
        pass.label = "";
        // A monitor redraws at its own rate; the picture is coded once per frame and setting.
        const coded_state now{frames_swapped, table_generation, params.opacity, params.processing_mode, w, h};
        if (ks::render_system::ptr && coded != now) {
            if (table_data.size() == std::size_t(k_table_entries) * 4) {
                if (!coded || coded->table != now.table || coded->opacity != now.opacity) {
                    const std::vector<shaders::texel_record> texel_records =
                        shaders::make_texel_records(table_data.data(), k_table_entries, params.opacity);
                    ks::texture_desc d =
                        texel_records_desc(int(texel_records.size() / shaders::k_texel_record_columns));
                    d.data = texel_records.data();
                    d.data_size = texel_records.size() * sizeof(shaders::texel_record);
                    resources->update_texture(texel_texture, d);
                }
                pass.inputs[2] = {shaders::k_texel_record_texture, texel_texture};
            }
            ks::render_system::ptr->render_pass(pass);
            coded = now;
        }
    }
    const uint32_t tint = picture_tint(device, client != nullptr, silence_ms());
    const bool flip = (static_cast<uint32_t>(frame_header.flags) &
                       static_cast<uint32_t>(kwel::network::frame_flags::flip_y)) != 0;
    const ImVec2 uv0 = flip ? ImVec2(0, 1) : ImVec2(0, 0);
    const ImVec2 uv1 = flip ? ImVec2(1, 0) : ImVec2(1, 1);
    MTL::Texture* shown = resources->get_texture_handle(coded_here ? result_texture : frame_texture);
    if (shown)
        ImGui::GetBackgroundDrawList()->AddImage(static_cast<ImTextureID>(shown), ImVec2(rect.x, rect.y),
                                                 ImVec2(rect.x + rect.width, rect.y + rect.height), uv0, uv1,
                                                 tint);
    if (coded_here && show_scale) {
        scale_settings.origin = {0.0f, top};
        scale_settings.size = {window.x, window.y - top};
        scale_settings.draw_list = ImGui::GetBackgroundDrawList();
        scale_settings.editable = false;
        scale_settings.table_texture = mapping_texture;
        engine.draw_tintara_scale(settings, scale_settings);
    }
}

bool MainView::handle_image(const unsigned char* pixels, const kwel::network::image_header& header) {
    // Frames too small for what the display reads are dropped here; their slot is free again at once.
    if (displayable_payload_size(header) == 0 || !pixels) return false;
    // So are frames the texture cannot hold: the last good picture (or "No signal") stays on screen.
    if (header.width > k_max_texture_side || header.height > k_max_texture_side) {
        if (frames_too_large++ == 0)
            kwel::core::log()->error(
                "MainView::handle_image: a {}x{} frame exceeds the texture limit of {} pixels a side; such "
                "frames are not shown",
                header.width, header.height, k_max_texture_side);
        return false;
    }
    return handoff.offer(pixels, header);
}

// A frame in storage the pool adopted (a received message) becomes the frame texture where it lies: the
// texture holds the storage, so the slot is free again at once and the pixels stay until the texture goes
// (command buffers that read it keep it). Frames in the pool's own buffers are copied by the uploader.
bool MainView::start_upload(const unsigned char* pixels, const kwel::network::image_header& header) {
    if (std::shared_ptr<void> storage = pool.storage_of(pixels)) {
        ks::task_manager* tasks = ks::task_manager::ptr;
        if (!tasks) return false;
        adopted_frame frame{viewer_texture(int(header.width), int(header.height), ks::texture::RGBA8Unorm),
                            {},
                            std::move(storage)};
        frame.desc.data = pixels;
        frame.desc.data_size = displayable_payload_size(header);
        frame.header.copy_from(header);
        // A frame that waited behind the one show_adopted is swapping in goes up in the same pass, not a
        // draw later: the window shows the newest frame, and a late picture catches up instead of staying
        // late.
        const bool queued =
            ks::is_main_thread() && swapping_adopted
                ? (catching_up = std::move(frame), true)
                : tasks->enqueue_main_thread("", [this, frame = std::move(frame)] { show_adopted(frame); });
        if (queued) pool.release_pixels(pixels);
        return queued;
    }
    ks::texture_transfers::texture_upload_desc upload;
    upload.desc = viewer_texture(int(header.width), int(header.height), ks::texture::RGBA8Unorm);
    upload.desc.pooled = true;  // a released frame texture serves a later frame of the same size
    upload.desc.data = pixels;
    upload.desc.data_size = displayable_payload_size(header);
    kwel::network::image_header copy;
    copy.copy_from(header);
    upload.on_complete = [this, pixels, copy](ks::texture_transfers::texture_upload_result result) {
        // The pixels are in the texture: the slot may take the next frame.
        pool.release_pixels(pixels);
        const ks::texture texture = result.texture;
        bool queued = ks::task_manager::ptr && ks::task_manager::ptr->enqueue_main_thread(
                                                   "", [this, texture, copy] { swap_frame(texture, copy); });
        if (queued) return;
        if (ks::resource_system::ptr) ks::resource_system::ptr->release(texture);
        handoff.finished();
    };
    return ks::texture_transfers::upload(std::move(upload));
}

// As the window draws: the heap is readied for a still picture's size. Once a second: spare receive buffers
// unused for a second go back to the system, and so does the free heap when it is more than the newest frames
// need to be received again without page faults (large allocations are kept in the heap, up to 1 GiB, for
// frame-rate reuse).
void MainView::manage_memory() {
    const auto now = std::chrono::steady_clock::now();
    heap.tick(now);
    if (now - last_memory_check < std::chrono::seconds(1)) return;
    last_memory_check = now;
    pool.release_idle(now);
    heap.give_back();
}

void MainView::show_adopted(adopted_frame frame) {
    swapping_adopted = true;
    for (;;) {
        ks::resource_system* resources = ks::resource_system::ptr;
        const ks::texture texture =
            resources ? resources->new_texture_over(frame.desc, frame.storage) : ks::texture{};
        if (texture.is_null())
            handoff.finished();
        else
            swap_frame(texture, frame.header);
        if (!catching_up) break;
        frame = std::move(*catching_up);
        catching_up.reset();
    }
    swapping_adopted = false;
}

void MainView::swap_frame(kwel::system::texture texture, const kwel::network::image_header& header) {
    if (frame_texture.id && ks::resource_system::ptr) ks::resource_system::ptr->release(frame_texture);
    frame_texture = texture;
    frame_header.copy_from(header);
    heap.frame_shown(displayable_payload_size(header), std::chrono::steady_clock::now());
    ++frames_swapped;
    handoff.finished();  // the newest frame that arrived meanwhile goes up now
}

}  // namespace qel
