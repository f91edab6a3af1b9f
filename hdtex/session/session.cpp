// The HD-texture session: open, reload, switches, close and diagnostics.
#include "hdtex/session/session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "hdtex/assetroot/asset_root.h"
#include "hdtex/preload/preload.h"
#include "hdtex/pack/pack.h"
#include "hdtex/pack/pack_validate.h"
#include "hdtex/session/compose.h"
#include "hdtex/session/renderer.h"

namespace fs = std::filesystem;

namespace {

// Owns the one session and the process-wide generation, VRAM pointer and replay flag.
// hdtex_session_open builds a complete new session first, carries tracking over from the old one
// where both use the same root, and swaps them last, so a refused open leaves the old session
// installed. Installing and closing both set the renderer's HD mode, clear its cache and raise the
// generation.
std::unique_ptr<HdTextureSession> hd_session;
uint64_t hd_generation = 0;
uint16_t* hd_vram = nullptr;
bool hd_replaying = false;

void fail(char* message, size_t size, const std::string& text) {
  hdtex_copy_message(message, size, text.c_str());
}

bool ends_with_suffix(const std::string& name) {
  static const std::string suffix = "-texture-replacements";
  // The size test must come first: the subtraction is unsigned and would wrap for a name shorter
  // than the suffix.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Hashes.ini in the folder or its parent, or a folder named
// *-texture-replacements, marks the asset-root layout.
bool asset_root_layout(const std::string& root) {
  std::error_code ec;
  fs::path folder(root);
  // A trailing separator leaves an empty filename, so "packs/foo/" is first reduced to
  // "packs/foo".
  if (!folder.has_filename()) folder = folder.parent_path();
  if (fs::exists(folder / "Hashes.ini", ec) || fs::exists(folder.parent_path() / "Hashes.ini", ec)) return true;
  return ends_with_suffix(folder.filename().string());
}

// Decodes what fits of 512 MiB before play starts and prints one line.
void preload_replacements(HdTexturePack* pack, AssetRootSet* set) {
  constexpr uint64_t kPreloadCap = 536870912;
  const auto start = std::chrono::steady_clock::now();
  PreloadReport a, b;
  const int ra = hdpack_preload(pack, kPreloadCap, 4, &a);
  // The pack and the set share one cap: if the pack decoded 200 MiB, the set may use 312. The test
  // against the cap keeps the unsigned subtraction from wrapping, and a missing set counts as
  // complete.
  const int rb = set != nullptr ? hdtex_preload(set, a.bytes > kPreloadCap ? 0 : kPreloadCap - a.bytes, 4, &b) : 1;
  if (a.total + b.total == 0 && ra >= 0 && rb >= 0) return;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const char* suffix = ra < 0 || rb < 0 ? " (preload error)" : (ra != 1 || rb != 1 ? " (partial)" : " (complete)");
  std::printf("kestrelix: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, "
              "%d failed (%d worker errors); the rest decode on demand\n",
              a.loaded + b.loaded, a.total + b.total, static_cast<double>(a.bytes + b.bytes) / 1048576.0, ms, suffix,
              a.over_cap + b.over_cap, 512u, a.failed + b.failed, a.worker_errors + b.worker_errors);
  // Which images failed and why, so the pack's author can mend them.
  constexpr size_t kListed = 20;
  size_t listed = 0, failures = a.failures.size() + b.failures.size();
  for (const PreloadReport* r : {&a, &b})
    for (const PreloadFailure& f : r->failures)
      if (listed++ < kListed) std::printf("kestrelix: texture pack: %s: %s\n", f.path.c_str(), f.reason.c_str());
  // With 23 failures, 20 are listed and this line reports the other 3.
  if (failures > kListed) std::printf("kestrelix: texture pack: ... and %zu more failed images\n", failures - kListed);
}

}  // namespace

// The session owns both raw pointers, so one abandoned halfway through hdtex_session_open releases
// what it had scanned here. Copying a session would free them twice.
HdTextureSession::~HdTextureSession() {
  hdtex_asset_root_free(asset_root_set);
  hdpack_destroy(pack);
}

HdTextureSession* hdtex_session() { return hd_session.get(); }
uint64_t hdtex_generation() { return hd_generation; }
uint16_t* hdtex_vram() { return hd_vram; }
bool hdtex_replaying() { return hd_replaying; }

int hdtex_session_open(const char* root, int replace, int dump, char* message, size_t message_size) {
  hdtex_copy_message(message, message_size, "");
  // An empty root with both switches off is a request to close and succeeds; with a switch on it
  // is an error, and the current session stays.
  if (root == nullptr || root[0] == '\0') {
    if (replace || dump) {
      fail(message, message_size, "Select an external texture-pack directory.");
      return 0;
    }
    hdtex_session_close();
    return 1;
  }
  std::unique_ptr<HdTextureSession> fresh;
  try {
    fresh = std::make_unique<HdTextureSession>();
    fresh->root = root;
    fresh->replace_on = replace != 0;
    fresh->dump_on = dump != 0;

    if (asset_root_layout(root)) {
      char scan_message[1024] = "";
      if (!hdtex_scan_asset_root(root, &fresh->asset_root_set, scan_message, sizeof scan_message)) {
        fail(message, message_size, scan_message);
        return 0;
      }
    } else {
      char scratch[256] = "";
      // For any other folder this scan is only a probe: its result and message are ignored, and
      // the pack scan below decides whether the open succeeds.
      hdtex_scan_asset_root(root, &fresh->asset_root_set, scratch, sizeof scratch);
    }

    if (fresh->asset_root_set == nullptr) {
      // The pack folders are made beside a "replacements" folder selected
      // directly, not inside it.
      fs::path pack_root(root);
      // Selecting "packs/foo/replacements/" loses its separator, then its last part, so both
      // folders are made in "packs/foo". A folder that cannot be created throws and ends in the
      // handler below.
      if (!pack_root.has_filename()) pack_root = pack_root.parent_path();
      if (hdtex_is_replacements_name(pack_root.filename().string())) pack_root = pack_root.parent_path();
      fs::create_directories(pack_root / "replacements");
      fs::create_directories(pack_root / "dumps");
    }

    char scan_message[1024] = "";
    if (!hdtex_scan_pack(root, &fresh->pack, scan_message, sizeof scan_message)) {
      fail(message, message_size, scan_message);
      return 0;
    }
    if (fresh->replace_on) preload_replacements(fresh->pack, fresh->asset_root_set);

    if (hd_session) {
      // Parks a render thread from here on: the installed session is read
      // by the drawing it runs.
      hdtex_renderer_clear_cache();
      char flush_message[256] = "";
      // Dumps still pending in the old pack must be written before it is destroyed. If that fails,
      // the open is refused and the old session stays with the error recorded.
      if (hdpack_flush_dumps(hd_session->pack, flush_message, sizeof flush_message) != 1) {
        hd_session->last_error = flush_message;
        fail(message, message_size, flush_message);
        return 0;
      }
      // Tracking describes uploads the game may not repeat, so a reload of the same root carries
      // it over. The strings must be identical: "packs/foo" and "packs/foo/" count as different
      // roots and start untracked.
      if ((hd_session->replace_on || hd_session->dump_on) && hd_session->root == fresh->root) {
        if (!hdpack_adopt_tracking(fresh->pack, hd_session->pack)) {
          fail(message, message_size, "Could not preserve texture-upload tracking during reload.");
          return 0;
        }
        if (hd_session->asset_root_set != nullptr && fresh->asset_root_set != nullptr) {
          uint8_t* bytes = nullptr;
          size_t size = 0;
          // The tracker state passes between the two sets as a malloc'd snapshot, which is freed
          // before the result is tested.
          if (!hdtex_tracker_snapshot(hd_session->asset_root_set, &bytes, &size)) {
            fail(message, message_size, "Could not save texture-upload tracking during reload.");
            return 0;
          }
          const bool restored = hdtex_tracker_restore(fresh->asset_root_set, bytes, size);
          std::free(bytes);
          if (!restored) {
            fail(message, message_size, "Could not restore texture-upload tracking during reload.");
            return 0;
          }
        }
        fresh->recent_uploads = hd_session->recent_uploads;
      }
    }
    // Each check that can refuse the open lies above this point, so mode, cache, session and
    // generation change together.
    hdtex_renderer_set_mode(fresh->replace_on || fresh->dump_on ? 1 : 0);
    hdtex_renderer_clear_cache();
    // The assignment destroys the previous session with its pack and asset root, so a pointer from
    // hdtex_session must not be kept across an open.
    hd_session = std::move(fresh);
    hd_generation += 1;
  } catch (const std::exception& e) {
    fail(message, message_size, e.what());
    return 0;
  }

  HdPackStats stats;
  hdpack_get_stats(hd_session->pack, &stats);
  uint64_t replacements = stats.replacements, ambiguous = stats.ambiguous;
  // With an asset root, its own counts replace the pack's, except for the ignored files, which
  // still come from the pack.
  if (hd_session->asset_root_set != nullptr) {
    AssetRootStats set_stats;
    hdtex_asset_root_stats(hd_session->asset_root_set, &set_stats);
    replacements = set_stats.replacements;
    ambiguous = set_stats.ambiguous_keys;
  }
  std::printf("kestrelix: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", root,
              static_cast<size_t>(replacements), static_cast<size_t>(ambiguous), static_cast<size_t>(stats.ignored));
  if (stats.summary && stats.summary[0] != '\0')
    std::fprintf(stderr, "kestrelix: texture pack: %s\n", stats.summary);
  return 1;
}

int hdtex_session_reload(char* message, size_t message_size) {
  if (!hd_session) {
    fail(message, message_size, "No texture-pack session is active.");
    return 0;
  }
  // The copy is needed because hdtex_session_open destroys the session that owns this string and
  // still prints the root afterwards.
  const std::string root = hd_session->root;
  return hdtex_session_open(root.c_str(), hd_session->replace_on, hd_session->dump_on, message,
                            message_size);
}

void hdtex_session_close() {
  // The renderer is switched off and its cache cleared while the session still exists, because
  // drawing reads the installed session.
  hdtex_renderer_set_mode(0);
  hdtex_renderer_clear_cache();
  hd_session.reset();
  hd_generation += 1;
}

void hd_set_dump(int on) {
  if (!hd_session || hd_session->dump_on == (on != 0)) return;
  hdtex_renderer_borrow("hd_set_dump");
  if (!on) {
    char flush_message[256] = "";
    // If the flush fails, dump_on stays set while dump_failed stops recording, so a second call to
    // switch off tries the flush again.
    if (hdpack_flush_dumps(hd_session->pack, flush_message, sizeof flush_message) != 1) {
      hd_session->last_error = flush_message;
      hd_session->dump_failed = true;
      return;
    }
  } else if (!hd_session->replace_on) {
    hdtex_tracking_reset();  // dumping starts from a clean tracking state
  }
  // HD mode stays on while either switch needs it, so ending a dump does not stop replacement.
  hdtex_renderer_set_mode(on || hd_session->replace_on ? 1 : 0);
  hd_session->dump_on = on != 0;
  hd_session->dump_failed = false;
}

// Forgets what was derived from VRAM contents, in the renderer, the compositions and both
// trackers. The counters, last_error and recent_uploads survive, the last for replay by
// hdtex_vram_after_load.
void hdtex_tracking_reset() {
  if (!hd_session) return;
  hdtex_renderer_clear_cache();
  // This drops the session's references only; a composition still held by an HdComposeHolder lives
  // until that is released.
  hd_session->compositions.clear();
  hd_session->composition_bytes = 0;
  hd_session->copy_pending = false;
  hdtex_tracker_clear(hd_session->asset_root_set);
  hdpack_reset_tracking(hd_session->pack);
}

bool hdtex_replacement_active() { return hd_session && hd_session->replace_on; }
bool hdtex_dump_active() { return hd_session && hd_session->dump_on; }
bool hdtex_tracking_active() { return hd_session && (hd_session->replace_on || hd_session->dump_on); }

void hd_diag(HdTextureDiagnostics* out) {
  if (out == nullptr) return;
  hdtex_renderer_borrow("hd_diag");
  *out = HdTextureDiagnostics{};
  if (!hd_session) {
    out->root = "";
    out->diagnostic = "";
    return;
  }
  HdTextureSession& s = *hd_session;
  HdPackStats stats;
  hdpack_get_stats(s.pack, &stats);
  // This points into the session, so the caller must not use it after a reload, an open or a
  // close.
  out->root = s.root.c_str();
  out->replacements = s.replace_on ? 1 : 0;
  out->active = s.replace_on ? 1 : (s.dump_on ? 1 : 0);
  out->dump = s.dump_on && !s.dump_failed ? 1 : 0;
  out->format = s.asset_root_set != nullptr ? 1 : 2;
  out->draw_queries = s.draw_queries;
  out->matched_draws = s.matched_draws;
  out->ready_draws = s.ready_draws;
  out->applied_draws = s.applied_draws;
  out->dumped_textures = stats.dumped_textures;
  out->replacement_count = stats.replacements;
  if (s.asset_root_set != nullptr) {
    AssetRootStats set_stats;
    hdtex_asset_root_stats(s.asset_root_set, &set_stats);
    out->replacement_count = set_stats.replacements;
  }
  std::string text = stats.summary ? stats.summary : "";
  if (!text.empty() && !s.last_error.empty()) text += "; ";
  text += s.last_error;
  // The texts are kept so that handed-out pointers stay valid for a while;
  // only the last few, so polling diagnostics does not grow without bound.
  if (s.diagnostic_texts.empty() || s.diagnostic_texts.back() != text) {
    s.diagnostic_texts.push_back(std::move(text));
    while (s.diagnostic_texts.size() > kMaxDiagnosticTexts) s.diagnostic_texts.pop_front();
  }
  out->diagnostic = s.diagnostic_texts.back().c_str();
  out->pending_dump_sources = stats.pending_sources;
  out->composition_hits = s.composition_hits;
  out->composition_builds = s.composition_builds;
  out->composition_pixels = s.composition_pixels;
  out->gl_uploads = s.gl_uploads;
  out->gl_evictions = s.gl_evictions;
  out->decoded_images = stats.decoded_images;
  out->decode_evictions = stats.decode_evictions;
  out->decoded_bytes = stats.decoded_bytes;
}

void hdtex_count_gl_bind() {
  if (hd_session) hd_session->applied_draws += 1;
}

void hdtex_count_gl_texture(int evicted) {
  if (!hd_session) return;
  // Values other than 0 and 1 count as neither an upload nor an eviction.
  if (evicted == 0) hd_session->gl_uploads += 1;
  else if (evicted == 1) hd_session->gl_evictions += 1;
}

// Keeps all tracking, so it suits a pointer whose contents match what was tracked;
// hdtex_set_vram_reset is for contents that do not.
void hdtex_set_vram(uint16_t* vram) { hd_vram = vram; }

void hdtex_set_vram_reset(uint16_t* vram) {
  hd_vram = vram;
  hdtex_tracking_reset();
}

// While the flag is set, hdtex_record_draw_use records nothing.
void hdtex_set_replaying(int flag) { hd_replaying = flag != 0; }

int hdtex_list_uploads_at(int x, int y, char* buffer, size_t buffer_size) {
  // The buffer is terminated first, so it reads as an empty string when no session exists.
  if (buffer != nullptr && buffer_size != 0) buffer[0] = '\0';
  if (!hd_session) return 0;
  return hdtex_tracker_list_at(hd_session->asset_root_set, x, y, buffer, buffer_size);
}
