// A debug request line read as JSON: exactly one object with a string "cmd",
// an integer "id" and arguments that are strings, numbers or booleans.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

struct DbgRequest {
    nlohmann::json object;
    bool is_object = false;  // one JSON object with all keys different (its members may still be refused)
    std::string cmd;
    int id = 0;
};

// Reads a request line. False when it is not one: error then holds the reply
// message, and out->id the request id when the object got that far (else 0).
bool dbg_request_parse(const char* line, size_t length, DbgRequest* out, std::string* error);

// The line read as a request, kept per thread until another line is asked
// for, so the poll and a handler's many argument lookups parse it once. Null
// when the line is not a request (with the message in error when given).
const DbgRequest* dbg_request_current(const char* line, std::string* error = nullptr);
// Its object, as the argument readers see it: null unless the line is one
// JSON object with all keys different. (The poll refuses every other request
// before a handler runs; a handler called directly may get a line without
// "cmd".)
const nlohmann::json* dbg_request_object(const char* line);
