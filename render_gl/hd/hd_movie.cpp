// HD movie frames in the present: the lookup sees each 24-bit frame with
// the guest clock and the CD stream's position, and an HD frame it returns
// is uploaded (only when its serial changed) and drawn at its own aspect.
#include "render_gl/hd/hd_movie.h"

#include "cdrom/drive/drive.h"
#include "core/time/clock.h"
#include "gpu/mdec/mdec.h"
#include "hdtex/fmv/fmv_hd.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

GLuint movie_texture = 0;
int movie_w = 0, movie_h = 0;
uint64_t movie_serial = 0;
bool movie_uploaded = false;
uint64_t load_epoch = 0;

FmvHdStream stream_now() {
    FmvHdStream s;
    s.guest_cycle = sched_current_cycle();
    s.frame_counter = host_frame_counter();
    s.epoch = load_epoch;
    // Every seek starts a new stream; the drive reads and delivers the
    // same sector.
    s.stream_generation = cdrom_seek_count();
    s.stream_lba = cdrom_current_read_lba();
    s.delivered_lba = cdrom_last_lba();
    s.decode_serial = mdec_decode_count();
    return s;
}

}  // namespace

bool gl_hd_movie_draw(const uint32_t* pixels, int width, int height, int window_w, int window_h, int* vx, int* vy,
                      int* vw, int* vh, int* source_w, int* source_h) {
    if (pixels == nullptr || window_w <= 0 || window_h <= 0) return false;
    // The lookup reads bytes blue, green, red, unused: 0xAARRGGBB in memory.
    FmvHdFrame frame;
    if (fmvhd_lookup(reinterpret_cast<const uint8_t*>(pixels), width, height, 0, &frame, stream_now()) != 1 ||
        frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0)
        return false;
    if (movie_texture == 0 || movie_w != frame.width || movie_h != frame.height) {
        if (movie_texture != 0) gl.DeleteTextures(1, &movie_texture);
        movie_texture = gl_texture_create(GL_RGBA8, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE);
        movie_w = frame.width;
        movie_h = frame.height;
        movie_uploaded = false;
    }
    if (!movie_uploaded || movie_serial != frame.serial) {
        gl.BindTexture(GL_TEXTURE_2D, movie_texture);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                         frame.pixels);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        movie_serial = frame.serial;
        movie_uploaded = true;
    }
    // The frame at its own width:height, centred.
    int x = 0, y = 0, w = 0, h = 0;
    present_fit_image(window_w, window_h, frame.width, frame.height, &x, &y, &w, &h);
    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    present_blit(movie_texture, 0, 0, fw, fh, true, fw, fh, x, y, w, h, true, true, 1.0f);
    *vx = x, *vy = y, *vw = w, *vh = h;
    *source_w = frame.width, *source_h = frame.height;
    return true;
}

void gl_hd_movie_note_state_load() { ++load_epoch; }

void gl_hd_movie_shutdown() {
    fmvhd_shutdown();
    if (movie_texture != 0 && glc.context != nullptr) gl.DeleteTextures(1, &movie_texture);
    movie_texture = 0;
    movie_w = movie_h = 0;
    movie_uploaded = false;
}

int fmv_hd_debug_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // The lookup runs on the presenting thread: its statistics are read
    // with the context here.
    gl_borrow_for_caller("fmv_hd_debug_json");
    return fmvhd_stats_json(buffer, size);
}
