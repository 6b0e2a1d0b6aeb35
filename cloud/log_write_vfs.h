#pragma once
// A file layer for SQLite under the store's writer: SQLite appends each
// frame of its write-ahead log as two writes (the frame's header, then its
// page), some thirty frames per scan, and every write is a system call.
// Here the appends of a transaction wait in memory and go to the log in one
// write: before the log is synced, read, sized, truncated or closed, before a
// write elsewhere in it, and as soon as a transaction's last frame is whole
// (so that no other connection can be told of frames the file lacks, whatever
// the connection's sync setting). Everything else is the platform's own
// file layer, unchanged, and the files are as SQLite writes them.

namespace cloud::sql {

// The name to open a connection with; registered on first use.
const char* logWriteVfs();

} // namespace cloud::sql
