// Debug-server requests: each input line goes through what the I/O thread
// does with a complete line (dbg_io_answer: the refusal of a bad line, the
// liveness probe, the command list), and when that leaves it to the
// emulation thread it is posted as the I/O thread posts it and run by the
// poll on this thread (the parse again, the command lookup, the argument
// readers and the command itself), with the machine attached and the
// scratch folder as the output folder (the working folder while the lines
// run, so files a command writes land there). Nothing here catches: an
// exception that would leave either thread of the server ends the run as
// a finding. No socket is opened. "quit", which ends the process by design,
// answers here without ending it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "debug/server/request.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/machine/machine.h"

namespace {

constexpr size_t kLinesMax = 8;

void quit_stays(int id, const char*) { dbg_reply_ok(id); }

std::vector<DbgCommand> commands() {
    std::vector<DbgCommand> table;
    for (const DbgCommand* c = dbg_command_table;; ++c) {
        table.push_back(*c);
        if (!c->name) break;
        if (std::strcmp(c->name, "quit") == 0) table.back().handler = quit_stays;
    }
    return table;
}

void post(const char* line, size_t length) {
    DbgServer& s = dbg_srv;
    std::memcpy(s.request, line, length);
    s.request[length] = 0;
    ++s.generation;
    s.withdrawn = false;
    s.state = kDbgPosted;
    dbg_server_poll();
    s.state = kDbgIdle;
    s.reply.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::machine();
    static const std::vector<DbgCommand> table = commands();
    dbg_active_commands = table.data();
    dbg_srv.ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(kxfuzz::scratch_dir().c_str()) != 0) std::abort();
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t lines = 0; start < size && lines < kLinesMax; ++lines) {
        const void* nl = std::memchr(text + start, '\n', size - start);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - text) : size;
        // The I/O thread keeps at most kDbgRequestMax bytes of a line.
        const size_t length = std::min(end - start, kDbgRequestMax);
        // The I/O thread's buffer holds the line without its newline.
        int id = 0;
        const std::string answer = dbg_io_answer(text + start, length, &id);
        if (!answer.empty() && (answer.back() != '\n' || answer.find('\n') != answer.size() - 1)) std::abort();
        if (answer.empty()) post(text + start, length);
        start = end + 1;
    }
    if (::fchdir(home) != 0) std::abort();
    return 0;
}
