// Debug command "hd_textures": reports the HD-texture session, and opens,
// switches or reloads it.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "hdtex/session/session.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/thread/render_thread.h"

namespace {

// A JSON string body cut at `limit` bytes, never inside an escape.
std::string escaped(const char* text, size_t limit) {
  std::string out;
  // A null pointer is treated as an empty string. Bytes of 0x20 and above, other than the quote
  // and the backslash, pass through unchanged.
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    char piece[8];
    if (c == '"' || c == '\\') std::snprintf(piece, sizeof piece, "\\%c", c);
    else if (c < 0x20) std::snprintf(piece, sizeof piece, "\\u00%02X", c);
    else std::snprintf(piece, sizeof piece, "%c", c);
    // The whole piece is measured before it is added. With a limit of 5, the text "ab" followed by
    // a newline stops after "ab", since the six-character escape would make 8.
    if (out.size() + std::string(piece).size() > limit) break;
    out += piece;
  }
  return out;
}

const char* backend_name() {
  switch (gpu_backend_kind()) {
  case 1: return "opengl";
  case 2: return "vulkan";
  default: return "software";
  }
}

// Reads the diagnostics anew on each call, so when it follows a change it reports the state after
// that change.
void reply_report(int id) {
  HdTextureDiagnostics d;
  hd_diag(&d);
  const char* backend = backend_name();
  // The strings returned by escaped() are temporaries that live until the end of this statement,
  // so their c_str() pointers are valid only within this call.
  dbg_reply("{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,"
            "\"format\":%d,\"backend\":\"%s\",\"replacement_backend_supported\":%s,"
            "\"replacement_count\":%" PRIu64 ",\"draw_queries\":%" PRIu64 ",\"matched_draws\":%" PRIu64
            ",\"ready_draws\":%" PRIu64 ",\"applied_draws\":%" PRIu64 ",\"dumped_textures\":%" PRIu64
            ",\"pending_dump_sources\":%" PRIu64 ",\"composition_hits\":%" PRIu64
            ",\"composition_builds\":%" PRIu64 ",\"composition_pixels\":%" PRIu64
            ",\"gl_uploads\":%" PRIu64 ",\"gl_evictions\":%" PRIu64 ",\"decoded_images\":%" PRIu64
            ",\"decode_evictions\":%" PRIu64 ",\"decoded_bytes\":%" PRIu64 ",\"diagnostic\":\"%s\"}\n",
            id, escaped(d.root, 8191).c_str(), d.active ? "true" : "false",
            d.replacements ? "true" : "false", d.dump ? "true" : "false", d.format, backend,
            std::string(backend) == "opengl" ? "true" : "false", d.replacement_count, d.draw_queries,
            d.matched_draws, d.ready_draws, d.applied_draws, d.dumped_textures,
            d.pending_dump_sources, d.composition_hits, d.composition_builds, d.composition_pixels,
            d.gl_uploads, d.gl_evictions, d.decoded_images, d.decode_evictions, d.decoded_bytes,
            escaped(d.diagnostic, 4095).c_str());
}

}  // namespace

// Without arguments it only reports. -1 stands for an absent field, so sending -1 is the same as
// leaving the field out.
void cmd_hd_textures(int id, const char* request) {
  const long replacements = dbg_json_int(request, "replacements", -1);
  const long dump = dbg_json_int(request, "dump", -1);
  const long reload = dbg_json_int(request, "reload", 0);
  if (replacements == -1 && dump == -1 && reload == 0) {
    reply_report(id);
    return;
  }
  // The ranges are checked before anything is touched, so a refused request leaves the session as
  // it was.
  if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
    dbg_reply_error(id, "replacements and dump must be 0 or 1");
    return;
  }
  HdTextureDiagnostics d;
  hd_diag(&d);
  // The path is copied because the session is opened again with it below, and the copy does not
  // depend on the storage behind `d.root`. A null root becomes empty and is refused next.
  const std::string root = d.root ? d.root : "";
  if (root.empty()) {
    dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
    return;
  }
  char message[512] = "";
  // Giving `replacements` opens the session again under the same root, and `reload` is then not
  // looked at. An omitted `dump` keeps its current value: `replacements` = 1 with dumping on opens
  // with both set to 1.
  if (replacements != -1) {
    const int dump_flag = dump != -1 ? static_cast<int>(dump) : d.dump;
    if (!hdtex_session_open(root.c_str(), static_cast<int>(replacements), dump_flag, message,
                            sizeof message)) {
      dbg_reply_error(id, message);
      return;
    }
  } else {
    // Dumping is set before the reload, so it stays changed even if the reload then fails.
    if (dump != -1) hd_set_dump(static_cast<int>(dump));
    if (reload != 0 && !hdtex_session_reload(message, sizeof message)) {
      dbg_reply_error(id, message);
      return;
    }
  }
  reply_report(id);
}

// Debug command "hd_uploads": the tracked uploads under one VRAM point.
// The tracker has no lock; borrowing the GL context parks the render thread,
// which runs the tracking hooks when the renderer is threaded.
void cmd_hd_uploads(int id, const char* request) {
  const long x = dbg_json_int(request, "x", 0), y = dbg_json_int(request, "y", 0);
  // A static buffer keeps 16 KiB off the stack, but it is shared between calls, so this command
  // must not run on two threads at once.
  static char uploads[16384];
  // The context is borrowed only when the render thread runs and nobody has borrowed it yet. The
  // same flag guards the return, so a borrow made elsewhere is not ended here.
  const bool borrow = render_thread_running() != 0 && gl_context_borrowed() == 0;
  if (borrow) render_context_borrow("hd_uploads");
  const int count = hdtex_list_uploads_at(static_cast<int>(x), static_cast<int>(y), uploads, sizeof uploads);
  if (borrow) render_context_return();
  // The list is already in the buffer, so the reply is sent after the context has been given back.
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count, uploads);
}

// Debug command "fmv_hd": the HD movie lookup's statistics.
void cmd_fmv_hd(int id, const char*) {
  // The fragment holds bare members without braces, since the reply places it after "ok" inside
  // its own object.
  char fragment[512];
  fmv_hd_debug_json(fragment, sizeof fragment);
  dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}
