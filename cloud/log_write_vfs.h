#pragma once
// A file layer for SQLite under the store's writer: SQLite appends each
// frame of its write-ahead log as two writes (the frame's header, then its
// page), some thirty frames per scan, and every write is a system call.
// Here a transaction's frames wait in memory and go to the log together (in
// pieces of up to 124 KiB) as soon as its last frame is whole, so that they
// are in the file before SQLite tells any other connection of them, whatever
// the connection's sync setting. They go earlier when the log is read,
// synced, sized or truncated, or written elsewhere; whatever SQLite writes
// after a transaction's last frame (headers rewritten in place, padding)
// goes straight through. Everything else is the platform's own file layer,
// unchanged, and the files are as SQLite writes them.

namespace cloud::sql {

// The name to open a connection with; registered on first use. Null (the
// platform's layer) when it cannot be registered.
const char* logWriteVfs();

} // namespace cloud::sql
