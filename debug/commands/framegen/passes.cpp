// Render passes, stereo pairs, the frame trace and the OpenXR bridge as the
// debug server shows and steers them.
#include "debug/commands/framegen/passes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "framegen/passes/frame_trace.h"
#include "framegen/passes/render_pass.h"
#include "framegen/stereo/stereo_pairs.h"
#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "render_gl/passes/gl_passes.h"

namespace {

using ull = unsigned long long;

// Formats one piece and appends it to out. A piece is cut at 1023 characters, so a result of 1500
// loses its tail; long replies therefore have to be split over several calls. A formatting error
// gives a negative n and adds nothing. The arguments go straight to snprintf, so strings are
// passed as char pointers.
template <typename... Args>
void add(std::string& out, const char* format, Args... args) {
    char item[1024];
    const int n = std::snprintf(item, sizeof item, format, args...);
    if (n > 0) out.append(item, static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1);
}

// Handing a null pointer to %s is undefined, so optional strings go through here before they are
// formatted or escaped.
const char* text_or(const char* s, const char* fallback) { return s ? s : fallback; }

// The abort detail as a JSON string body: control bytes as \u00XX with
// upper-case digits, '"' and '\' escaped, cut before an escape that would
// pass 1152 characters.
std::string abort_detail_json(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // Read as unsigned so that bytes from 0x80 up do not turn negative; they match neither
        // escape case and are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        char esc[8];
        if (c >= 0x01 && c <= 0x1F)
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
        else if (c == '"' || c == '\\')
            std::snprintf(esc, sizeof esc, "\\%c", c);
        else
            std::snprintf(esc, sizeof esc, "%c", c);
        // Checked before appending, so an escape goes in whole or not at all: at 1150 characters a
        // plain byte still fits, but a six-character escape would make 1156 and ends the loop.
        // Nothing after that point is added, even if it were shorter.
        if (out.size() + std::strlen(esc) > 1152) break;
        out += esc;
    }
    return out;
}

// Returns a complete JSON value, either the bare word null or an object, so the caller adds it
// without quotes. The reason texts can be null and go through text_or and then the escape. The
// object is opened in the first piece and closed in the third, together with "gl".
std::string last_failure_json(const RenderPassStats& s) {
    if (!s.has_failure) return "null";
    const RenderPassResult& r = s.last_failure;
    const RenderPassGlDiag& g = r.gl;
    std::string o;
    add(o, "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,"
           "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},",
        dbg_json_escape(text_or(r.reason, "")).c_str(), ull(r.attempt), ull(r.plan), ull(r.guest_cycle), r.status,
        r.alpha_q16, r.struct_size, r.x, r.y, r.w, r.h);
    add(o, "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
           "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,"
           "\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,",
        dbg_json_escape(text_or(g.reason, "")).c_str(), dbg_json_escape(text_or(g.resource, "")).c_str(), g.status,
        g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide,
        g.requested_w, g.requested_h, g.capture_w, g.capture_h);
    // The last two braces close "gl" and the outer object, so a further member of the outer object
    // has to go between them.
    add(o, "\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,"
           "\"gl_error\":%u}}",
        g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3], g.fbo_status,
        g.gl_error_before, g.gl_error);
    if (o.size() > 2047) o.resize(2047);
    return o;
}

// Serves both cmd_openxr_stats and cmd_openxr_control, so the two answer with the same layout. The
// figures come from one copy of the bridge state, taken before any formatting.
void openxr_stats_reply(int id) {
    XrBridgeState s{};
    xr_mirror_state_copy(&s);
    std::string o;
    // The first two pieces end in a comma and the third closes the object. A null stage is shown
    // as "off" and a null last_failure as an empty string. The escaped temporaries live until the
    // end of the statement, long enough for add to copy their text.
    add(o, "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
           "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
           "\"last_failure_result\":%d,\"view_flags\":%llu,",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        dbg_json_escape(text_or(s.stage, "off")).c_str(), dbg_json_escape(s.runtime).c_str(),
        dbg_json_escape(text_or(s.last_failure, "")).c_str(), s.last_failure_result, ull(s.view_flags));
    add(o, "\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"session_generation\":%llu,"
           "\"submitted_session_generation\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,"
           "\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,\"units_per_meter\":%.6f,",
        ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures), ull(s.session_generation),
        ull(s.submitted_session_generation), ull(s.predicted_time), double(s.ipd_m), double(s.origin_up_dot),
        s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter);
    add(o, "\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,"
           "\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
           "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,"
           "\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
        ull(s.gl_version), ull(s.min_gl_version), ull(s.max_gl_version), static_cast<long long>(s.swapchain_format),
        s.submitted_layer, ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted),
        ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m, ull(s.losses),
        s.submitted_surfaces, ull(s.surface_uploads), ull(s.surface_failures));
    dbg_reply_line(o.c_str());
}

}  // namespace

// Gathers three snapshots and several single counters into one object. The pieces before the last
// end in a comma, and the last closes both "span_fail" and the reply; a new piece must go before
// it and bring its own comma.
void cmd_render_pass_stats(int id, const char*) {
    RenderPassStats s{};
    pass_stats_copy(&s);
    uint64_t image_bytes = 0;
    std::string o;
    add(o, "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
           "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
           "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
           "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
        id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
        ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads),
        s.last_device_read, s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch));
    // The counters are picked by named index, so the JSON keys stay right if the order of the
    // kDrop values changes. A new kind of drop would need its own key here.
    add(o, "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
        ull(s.dropped[kDropSpu]), ull(s.dropped[kDropCd]), ull(s.dropped[kDropTimer]), ull(s.dropped[kDropDma]),
        ull(s.dropped[kDropGpu]), ull(s.dropped[kDropOther]));
    add(o, "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
           "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
        s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
        ull(s.guest_cycles_last), s.disabled);
    PassPresentDiag d{};
    pass_diag(&d);
    // Kept apart from the formatting below because it returns the texture count and also fills
    // image_bytes. As an argument of the same call as image_bytes, it might run after that value
    // was read.
    const int image_textures = pass_image_textures(&image_bytes);
    add(o, "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
           "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
           "\"cost_rewarms\":%llu,\"frame_images\":%llu,",
        ull(d.promotions), ull(d.pass_presents), ull(d.blended_presents), ull(d.expired), ull(d.late_presents),
        ull(d.unmatched_flips), ull(d.early_presents), ull(d.cost_us), ull(d.cost_rewarms), ull(d.frame_images));
    // "status" is the value of pass_refusal_reason_default, the same one that
    // cmd_render_pass_refuse reports after switching the forced refusal. "local_status" in the
    // next piece comes from a different function.
    add(o, "\"journaled\":%llu,\"image_textures\":%d,\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,",
        ull(pass_journaled()), image_textures, ull(image_bytes), pass_refusal_reason_default(),
        ull(pass_backups_reused()));
    add(o, "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
           "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
           "\"local_attempts\":%llu,\"local_status\":%d,",
        ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused),
        ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures), ull(s.local_views), ull(s.local_attempts),
        local_view_refusal_reason());
    // The third snapshot, for the "admission" object. Its wanted and planned are separate from the
    // members of the same names in the pass statistics, which is why they are nested.
    PassPlanDiag a{};
    pass_plan_diag(&a);
    add(o, "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
           "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
           "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},",
        ull(a.plans), ull(a.frame), ull(a.zero_credit_refusals), a.idle_ms, a.present_ms, a.prior_pass_ms,
        a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, a.wanted, a.planned);
    // Both texts are joined with += and not through add, which would cut them at 1023 characters:
    // the failure object may reach 2047 and the abort detail 1152. The detail is only a string
    // body, so its quotes are supplied here, while the failure object needs none.
    o += "\"last_failure\":" + last_failure_json(s) + ",";
    o += "\"last_abort_detail\":\"" + abort_detail_json(s.last_abort_detail) + "\",";
    add(o, "\"span_fail\":{\"reason\":\"0x%08X\",\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
           "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        s.span_fail.reason, s.span_fail.pc, s.span_fail.start, s.span_fail.stop, s.span_fail.ra, s.span_fail.after,
        ull(s.span_fail.insns));
    dbg_reply_line(o.c_str());
}

void cmd_openxr_stats(int id, const char*) { openxr_stats_reply(id); }

void cmd_openxr_views(int id, const char*) {
    XrBridgeState s{};
    // One copy of the state serves the times in the header and both eyes, so the poses and
    // projections belong to the same moment.
    xr_mirror_state_copy(&s);
    dbg_reply("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
              "\"submitted_predicted_time\":%llu,\"eyes\":[",
              id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
              ull(s.submitted_predicted_time));
    for (int e = 0; e < 2; ++e) {
        const XrEyeData& d = s.eye[e];
        const int32_t* r = d.rotation_q12;
        dbg_reply("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
                  "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
                  "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
                  e ? "," : "", e, double(d.position[0]), double(d.position[1]), double(d.position[2]),
                  double(d.orientation[0]), double(d.orientation[1]), double(d.orientation[2]),
                  double(d.orientation[3]), double(d.fov[0]), double(d.fov[1]), double(d.fov[2]), double(d.fov[3]),
                  r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], d.translation[0], d.translation[1],
                  d.translation[2], d.projection_q16[0], d.projection_q16[1], d.projection_q16[2],
                  d.projection_q16[3]);
    }
    dbg_reply_line("]}");
}

// Handles recentering first, then the switch, and answers with the full statistics so that the
// client sees the state after the change. A request with neither key acts like cmd_openxr_stats.
void cmd_openxr_control(int id, const char* request) {
    // Runs before the enable request is tried, so a recenter has already been asked for even when
    // the reply turns out to be a refusal.
    if (dbg_json_int(request, "recenter", 0) != 0) openxr_recenter();
    const long enable = dbg_json_int(request, "enable", -1);
    // A missing "enable" reads as -1 and leaves the bridge as it is; any positive number counts as
    // 1. A zero result from openxr_enable is answered with an error in place of the statistics.
    if (enable >= 0 && !openxr_enable(enable != 0 ? 1 : 0)) {
        dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    openxr_stats_reply(id);
}

// Prints one copy of the input record, with index 0 before index 1 in the paired arrays.
// "p1_source" is not part of the record: it asks separately whether the controller source for slot
// 0 is active, so it reflects the moment of the reply.
void cmd_openxr_input(int id, const char*) {
    XrInputRecord r{};
    xr_stats_copy(&r);
    dbg_reply("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
              "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
              "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
              "\"p1_source\":%d}",
              id, ull(r.sequence), r.synthetic, r.focused, r.active[0], r.active[1], double(r.stick[0][0]),
              double(r.stick[0][1]), double(r.stick[1][0]), double(r.stick[1][1]), double(r.trigger[0]),
              double(r.trigger[1]), double(r.squeeze[0]), double(r.squeeze[1]), r.trigger_active[0],
              r.trigger_active[1], r.squeeze_active[0], r.squeeze_active[1], r.buttons[0], r.buttons[1],
              r.buttons_active[0], r.buttons_active[1], mod_controller_source_active(0) ? 1 : 0);
}

void cmd_openxr_hands(int id, const char*) {
    XrHandsRecord h{};
    // The record is zeroed first and then given its size, and both must happen before openxr_hands
    // sees it. Clearing it afterwards would wipe the size.
    h.size = 240;
    if (!openxr_hands(&h)) {
        dbg_reply_error(id, "hand snapshot unavailable");
        return;
    }
    std::string o;
    add(o, "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
           "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
           "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
        id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
        h.origin_position[0], h.origin_position[1], h.origin_position[2], h.origin_orientation[0],
        h.origin_orientation[1], h.origin_orientation[2], h.origin_orientation[3]);
    // Writes pose as two nested arrays, one per hand with two poses each, in the form
    // [[a,b],[c,d]]. The comma is written before the second element at both levels, so none is
    // left at the end.
    for (int hand = 0; hand < 2; ++hand) {
        o += hand ? ",[" : "[";
        for (int p = 0; p < 2; ++p) {
            const XrHandPose& q = h.pose[hand][p];
            add(o, "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                   "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                p ? "," : "", q.active, q.flags, double(q.position[0]), double(q.position[1]), double(q.position[2]),
                double(q.orientation[0]), double(q.orientation[1]), double(q.orientation[2]),
                double(q.orientation[3]));
        }
        o += "]";
    }
    o += "]}";
    if (o.size() > 4095) o.resize(4095);
    dbg_reply_line(o.c_str());
}

// Combines the pair statistics, the stage diagnostics under "published", and the list of captures.
// Nothing is sent until the captures have been built, so the overflow case below can still answer
// with a clean error in place of half a reply.
void cmd_stereo_stats(int id, const char*) {
    StereoPairStats s{};
    stereo_shed_stats_copy(&s);
    StereoStageDiag d{};
    stereo_diag(&d);
    std::string o;
    add(o, "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
           "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
           "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,",
        id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), stereo_refusal_status(),
        ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]),
        ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
        s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye);
    // Both failure texts may be null before a failure has occurred, hence text_or; they then print
    // as empty strings.
    add(o, "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
           "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
           "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
           "\"budget_source\":%u,",
        text_or(s.last_failure, ""), ull(s.last_failed_attempt), s.last_failed_eye, text_or(s.last_failed_reason, ""),
        ull(s.retained_pair_id), s.shedding, ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max),
        ull(s.stale_frames), ull(s.budget_resets), s.budget_ms, s.budget_source);
    add(o, "\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
           "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
           "\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
           "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},",
        ull(s.checkpoint_saves), ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes), ull(s.last_pair_age_ms),
        s.last_pair_ms, s.avg_pair_ms, d.valid, ull(d.pair_id), ull(d.guest_cycle), d.width, d.height, d.staged_mask,
        d.mode, ull(d.presents));
    // Room for 100 records, the same number as the highest count that cmd_stereo_dump accepts.
    // Raising one limit means looking at the other, and at the length check below.
    StereoCaptureRecord records[100];
    const uint32_t n = stereo_capture_records(records, 100);
    std::string caps = "[";
    for (uint32_t i = 0; i < n; ++i) {
        const StereoCaptureRecord& r = records[i];
        char item[512];
        const int len = std::snprintf(
            item, sizeof item,
            "{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
            "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
            ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.view_offset[0][0], r.view_offset[0][1],
            r.view_offset[0][2], r.view_offset[1][0], r.view_offset[1][1], r.view_offset[1][2]);
        // Counts the comma that precedes the second and later records, so that the check covers
        // what will really be appended.
        const size_t need = static_cast<size_t>(len) + (i ? 1 : 0);
        // The second test keeps caps at 32765 characters or fewer, leaving one for the closing
        // bracket. A record takes at most 225 characters, so 100 of them with commas need about
        // 22600 and fit; the check matters once the record or the limit grows.
        if ((i == 0 && len > 32764) || (i > 0 && caps.size() + need >= 32766)) {
            dbg_reply_error(id, "capture metadata response overflow");
            return;
        }
        if (i) caps += ",";
        caps.append(item, static_cast<size_t>(len));
    }
    caps += "]";
    // The brace closes the object that the first piece opened, so captures has to remain the last
    // member.
    o += "\"captures\":" + caps + "}";
    dbg_reply_line(o.c_str());
}

// Exports the trace in two passes, first measuring the text and then filling a buffer of that
// size. Only the format "chrome" picks the other exporter; a missing or different format gets the
// plain JSON one.
void cmd_frame_trace(int id, const char* request) {
    long max = dbg_json_int(request, "max", 240);
    // Negative values become 0 before the cast to unsigned below, where -1 would turn into
    // 4294967295.
    if (max <= 0) max = 0;
    char format[16];
    const bool given = dbg_json_arg(request, "format", format, sizeof format) != nullptr;
    const bool chrome = given && std::strcmp(format, "chrome") == 0;
    // Both exporters take the same arguments, so the measuring call and the filling call go
    // through one pointer and cannot end up using different formats.
    auto exporter = chrome ? frame_trace_chrome_json : frame_trace_json;
    // A null buffer with size 0 asks only for the length. Zero or less counts as a failure, so the
    // allocation below works with a positive size.
    const long length = exporter(nullptr, 0, static_cast<uint32_t>(max));
    if (length <= 0) {
        dbg_reply_error(id, "frame trace export failed");
        return;
    }
    // One byte more than the measured length, for the terminator that %s in the reply depends on.
    // The unique_ptr frees the buffer on the way out, after the reply has been formatted.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text) {
        dbg_reply_error(id, "out of memory");
        return;
    }
    // Gets the same max as the measuring call, since a larger one could need more room than was
    // allocated. The size passed is that of the whole buffer, terminator included.
    exporter(text.get(), length + 1, static_cast<uint32_t>(max));
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
              "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
              id, frame_trace_enabled(), frame_trace_capacity(), ull(frame_trace_count()),
              ull(frame_trace_dropped()), ull(frame_trace_missing()),
              given ? dbg_json_escape(format).c_str() : "json", static_cast<int>(max), text.get());
}

// Only arms the dump: the reply confirms that the request was accepted, not that a file was
// written. The path sits in a local buffer, so stereo_dump_arm has to take what it needs from it
// before returning.
void cmd_stereo_dump(int id, const char* request) {
    char path[400];
    if (!dbg_json_arg(request, "path", path, sizeof path)) {
        dbg_reply_error(id, "missing path");
        return;
    }
    const long count = dbg_json_int(request, "count", 1);
    // A missing count means 1. Zero, negative numbers and anything above 100 are refused before
    // arming, so a bad request does not disturb a dump that is already armed.
    if (count < 1 || count > 100) {
        dbg_reply_error(id, "count must be 1..100");
        return;
    }
    stereo_dump_arm(path, static_cast<int>(count));
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, static_cast<int>(count));
}

// The counterpart of cmd_stereo_dump for render passes. It also stops at a missing path before
// arming anything, and its reply echoes the requested count.
void cmd_render_pass_dump(int id, const char* request) {
    char path[400];
    if (!dbg_json_arg(request, "path", path, sizeof path)) {
        dbg_reply_error(id, "missing path");
        return;
    }
    const long count = dbg_json_int(request, "count", 1);
    pass_dump_arm(path, static_cast<int>(count));
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, static_cast<int>(count));
}

// A request without "on" switches the forced refusal on, and {"on":0} lifts it; any other number
// counts as 1. The status is read after the switch, so the reply shows the reason now in force.
void cmd_render_pass_refuse(int id, const char* request) {
    const int on = dbg_json_int(request, "on", 1) != 0 ? 1 : 0;
    pass_force_refuse(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on,
              static_cast<unsigned>(pass_refusal_reason_default()));
}
