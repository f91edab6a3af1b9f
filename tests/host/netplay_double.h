// A scripted double of the netplay library for the host's tests: the
// answers a test sets, and the operations the host calls, in order. Installed
// as the library's provider; a session "runs" from its start until its
// shutdown.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/run/run_loop.h"
#include "render_gl/present/present.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"

struct NetplayScript {
    bool active = false;          // a start sets it, a shutdown clears it
    bool resimulating = false;
    int frames_due = 0;
    uint32_t sim_tick = 0;
    int local_player = -1;
    bool view_rect = false;       // answers this rectangle of the display
    int rect[4] = {0, 0, 0, 0};
    const char* transport = "none";
    // The peer leaves at the first tick after this many ticks of the
    // session (-1: never).
    int peer_leaves_after = -1;
    // A run whose session never gets that far is stopped once the library
    // was asked whether a session runs this many times.
    uint64_t active_queries = 0, active_query_limit = 0;
    std::vector<std::string> calls;
    std::vector<NetplayPadRecord> submitted;
    const CpuState* ready_cpu = nullptr;
    bool lockstep_seen = false;   // a host frame ran with lockstep armed (vsync off)

    int count(const char* name) const { return int(std::count(calls.begin(), calls.end(), name)); }
    // The position of the first call of `name` (-1: never called).
    int first(const char* name) const {
        const auto it = std::find(calls.begin(), calls.end(), name);
        return it == calls.end() ? -1 : int(it - calls.begin());
    }
};

inline NetplayScript* netplay_script = nullptr;

inline NetplayLibrary scripted_netplay() {
    NetplayLibrary l = netplay_no_library();
    l.init = [] { netplay_script->calls.push_back("init"); };
    l.set_disc_fingerprint = [](const char* text) {
        netplay_script->calls.push_back(std::string("fingerprint:") + (text != nullptr ? text : ""));
    };
    l.start = [](const NetplayConfig*) {
        netplay_script->calls.push_back("start");
        netplay_script->active = true;
        return 0;
    };
    l.transport_name = [] {
        netplay_script->calls.push_back("transport_name");
        return netplay_script->transport;
    };
    l.bind_runtime = [] { netplay_script->calls.push_back("bind_runtime"); };
    l.runtime_ready = [](CpuState* cpu) {
        netplay_script->calls.push_back("runtime_ready");
        netplay_script->ready_cpu = cpu;
    };
    l.shutdown = [] {
        netplay_script->calls.push_back("shutdown");
        netplay_script->active = false;
    };
    l.lobby_disconnect = [] {
        netplay_script->calls.push_back("lobby_disconnect");
        return 0;
    };
    l.lobby_shutdown = [] { netplay_script->calls.push_back("lobby_shutdown"); };
    l.after_session = [] { netplay_script->calls.push_back("after_session"); };
    l.link_up = [] { return true; };
    l.input_hold = [] { return true; };
    l.peer_disconnected = [](int) {
        const NetplayScript& s = *netplay_script;
        return s.peer_leaves_after >= 0 && s.count("frame_ready") > s.peer_leaves_after;
    };
    l.submit_local_input = [](const NetplayPadRecord* r) { netplay_script->submitted.push_back(*r); };
    l.frame_ready = [] {
        netplay_script->calls.push_back("frame_ready");
        return true;
    };
    l.sim_tick = [] { return netplay_script->sim_tick; };
    l.frames_due = [] {
        netplay_script->calls.push_back("frames_due");
        return netplay_script->frames_due;
    };
    l.frames_consumed = [] { netplay_script->calls.push_back("frames_consumed"); };
    l.host_frame = [] {
        netplay_script->calls.push_back("host_frame");
        if (present_path.lockstep) netplay_script->lockstep_seen = true;
    };
    l.view_rect = [](int, int, int* x, int* y, int* w, int* h) {
        const NetplayScript& s = *netplay_script;
        *x = s.rect[0];
        *y = s.rect[1];
        *w = s.rect[2];
        *h = s.rect[3];
        return s.view_rect;
    };
    l.note_state_loaded = [] { netplay_script->calls.push_back("note_state_loaded"); };
    l.active = [] {
        NetplayScript& s = *netplay_script;
        if (s.active_query_limit != 0 && ++s.active_queries == s.active_query_limit) cpu_request_exit();
        return s.active;
    };
    l.resimulating = [] { return netplay_script->resimulating; };
    l.local_player_index = [] { return netplay_script->local_player; };
    return l;
}
