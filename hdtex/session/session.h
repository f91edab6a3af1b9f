// The HD-texture session: binds one texture-pack folder to the running game,
// holds the replacement and dump switches, owns the pack and the counters
// the diagnostics report. At most one session exists in the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct HdTexturePack;
struct AssetRootSet;
struct Composition;

struct RecentUpload {
  uint16_t x, y, w, h;
};

struct HdTextureSession {
  ~HdTextureSession();
  std::string root;  // as the caller passed it; compared byte for byte on reload
  AssetRootSet* asset_root_set = nullptr;  // only for an asset-root layout
  HdTexturePack* pack = nullptr;
  bool replace_on = false;
  bool dump_on = false;
  bool dump_failed = false;
  bool copy_pending = false;
  std::string last_error;
  std::deque<std::string> diagnostic_texts;
  std::vector<RecentUpload> recent_uploads;
  std::vector<std::shared_ptr<Composition>> compositions;  // at most 256
  uint64_t composition_bytes = 0;
  uint64_t use_clock = 0;
  uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, dump_records = 0;
  uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
  uint64_t gl_uploads = 0, gl_evictions = 0;
};

struct HdTextureDiagnostics {
  const char* root;
  int32_t active;
  int32_t replacements;
  int32_t dump;
  int32_t format;
  uint64_t draw_queries, matched_draws, ready_draws, applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;
  uint64_t pending_dump_sources;
  uint64_t composition_hits, composition_builds, composition_pixels, gl_uploads, gl_evictions;
  uint64_t decoded_images, decode_evictions, decoded_bytes;
};

// Diagnostic texts a session keeps for the pointers hd_diag hands out.
inline constexpr size_t kMaxDiagnosticTexts = 16;

int hdtex_session_open(const char* root, int replace, int dump, char* message, size_t message_size);
int hdtex_session_reload(char* message, size_t message_size);
void hdtex_session_close();
void hd_set_dump(int on);
void hdtex_tracking_reset();
bool hdtex_replacement_active();
bool hdtex_dump_active();
bool hdtex_tracking_active();
void hd_diag(HdTextureDiagnostics* out);
void hdtex_count_gl_bind();
void hdtex_count_gl_texture(int evicted);
void hdtex_set_vram(uint16_t* vram);
void hdtex_set_vram_reset(uint16_t* vram);
void hdtex_set_replaying(int flag);
// HD residency beside a save-state slot (asset-root sessions only): the
// side-file image (malloc'd, the caller frees it), its restore, and the
// replay of recent uploads after a state load.
int hdtex_residency_save(uint8_t** out_bytes, size_t* out_size);
int hdtex_residency_restore(const uint8_t* bytes, size_t size);
// After VRAM was replaced wholesale (a state load): what tracking knew of
// the old VRAM is dropped (a pack session's replacements resume as the game
// uploads its textures again), and the recent uploads whose texels an asset
// root names are registered again from the loaded VRAM.
void hdtex_vram_after_load();
// The tracked uploads of the asset-root set under one VRAM point, as the body
// of a JSON array; returns how many were written.
int hdtex_list_uploads_at(int x, int y, char* buffer, size_t buffer_size);

// Process-wide values beside the session.
HdTextureSession* hdtex_session();
uint64_t hdtex_generation();
uint16_t* hdtex_vram();
bool hdtex_replaying();

struct HdtexDrawUse;
// The draw-use request of a textured draw (texel bounds folded by the
// texture window); false for bounds or modes that sample nothing valid.
bool hdtex_build_request(int texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window,
                         HdtexDrawUse* request);
// Hands a draw use to the pack's dump recorder while dumping.
void hdtex_record_draw_use(HdTextureSession* session, const HdtexDrawUse& request, int blend);

// Hooks of the GPU (VRAM tracking); plain calls that a render ring can
// forward in order with the drawing they belong to.
void hdtex_note_upload_begin(int x, int y, int w, int h);
void hdtex_note_draw_use(int texpage, int clut_x, int clut_y, const int* bounds,
                         uint32_t texture_window, int blend);
