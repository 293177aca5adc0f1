// A process-wide fake server shared by the "common" and "remote" working
// stand-ins: "remote" registers the operators and workflows it creates here,
// "common" rebuilds them from an id, as if it had asked the server.
#pragma once

#define WORKING_EXPORT __attribute__((visibility("default")))

// Kinds of server objects.
enum { WORKING_SERVER_OPERATOR = 1, WORKING_SERVER_WORKFLOW = 2 };

extern "C" {
// Address and protocol name under which the fake server is reached.
WORKING_EXPORT const char* working_server_address(void);
WORKING_EXPORT const char* working_server_protocol(void);
// Registers an object and returns its id (ids start at 1).
WORKING_EXPORT int working_server_register(int kind, const char* name);
// Kind of the object with that id, or 0 when there is none.
WORKING_EXPORT int working_server_kind(int id);
// Name of the object with that id (owned by the server), or null.
WORKING_EXPORT const char* working_server_name(int id);
WORKING_EXPORT int working_server_count(void);
// Forgets every object; ids start at 1 again.
WORKING_EXPORT void working_server_reset(void);
}
