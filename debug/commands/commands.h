// Handlers of the debug commands, one per command name (the table is in
// command_table.cpp). Each takes the request id and the whole request line.
#pragma once

// Declares the entry points of the debug commands, all with one signature, so that a table can
// hold them as one kind of function pointer and a caller needs no knowledge of a command's
// arguments. No handler returns a value, so its outcome has to leave as a reply; the device
// handlers send theirs through the dbg_reply functions and pass the request's id along, which ties
// the answer to the question. Counts and filters are not parsed beforehand: a handler reads them
// by key from the request text, with its own defaults and limits.
void cmd_continue(int id, const char* request);
void cmd_dirty_break_clear(int id, const char* request);
void cmd_dirty_break_range(int id, const char* request);
void cmd_dirty_break_state(int id, const char* request);
void cmd_display_ring_aux(int id, const char* request);
void cmd_display_ring_get(int id, const char* request);
void cmd_display_ring_stats(int id, const char* request);
void cmd_dump_buffer(int id, const char* request);
void cmd_first_failure(int id, const char* request);
void cmd_frame(int id, const char* request);
void cmd_frame_range(int id, const char* request);
void cmd_frame_timeseries(int id, const char* request);
void cmd_get_frame(int id, const char* request);
void cmd_get_registers(int id, const char* request);
void cmd_get_snapshots(int id, const char* request);
void cmd_gpu_state(int id, const char* request);
void cmd_history(int id, const char* request);
void cmd_host_osd_shot(int id, const char* request);
void cmd_mem_words(int id, const char* request);
void cmd_pause(int id, const char* request);
void cmd_ping(int id, const char* request);
void cmd_present_shot(int id, const char* request);
void cmd_present_shot_seq(int id, const char* request);
void cmd_quit(int id, const char* request);
void cmd_read_frame_ram(int id, const char* request);
void cmd_read_ram(int id, const char* request);
void cmd_run_to_frame(int id, const char* request);
void cmd_screenshot(int id, const char* request);
void cmd_screenshot_file(int id, const char* request);
void cmd_screenshot_hires(int id, const char* request);
void cmd_screenshot_wide_hires(int id, const char* request);
void cmd_set_snapshot(int id, const char* request);
void cmd_snapshot_status(int id, const char* request);
void cmd_step(int id, const char* request);
void cmd_turbo(int id, const char* request);
void cmd_turbo_state(int id, const char* request);
void cmd_vram_peek(int id, const char* request);
void cmd_wide_full(int id, const char* request);
void cmd_wide_shot(int id, const char* request);
void cmd_write_bulk(int id, const char* request);
void cmd_write_ram(int id, const char* request);
// Stands outside the alphabetical order of the names above. Sharing their signature, it fits any
// place that takes one of them.
void cmd_not_available(int id, const char* request);
