// Command handlers of the frame access recorder, the frame digest ring, the
// idle-skip, polling-routine and data-shard switches and the freeze check.
#pragma once

void cmd_record_frame(int id, const char* request);
void cmd_record_frame_dump(int id, const char* request);
void cmd_record_reads_dump(int id, const char* request);
void cmd_frame_fingerprint(int id, const char* request);
void cmd_idle_skip(int id, const char* request);
void cmd_vsync_query_hle(int id, const char* request);
void cmd_data_shards(int id, const char* request);

// PSX_RECORD_FRAME and PSX_READ_WATCH: the recorder armed from the first
// instruction of the guest.
void dbg_frame_recorder_from_env();
void cmd_freeze_check(int id, const char* request);
void cmd_perf(int id, const char* request);
void cmd_stack_profile(int id, const char* request);
