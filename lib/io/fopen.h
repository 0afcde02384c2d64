#pragma once
// Opening files by name: plainly, or through an external compression program when
// the name ends in ".gz", ".bz2", ".zip" or ".7z". Programs are found on the search
// path in-process and started with an argument vector joined to us by a pipe; no
// shell ever sees a file name.
#include <cstdio>

// 1 when program is an executable file on the search path (PATH; the system's
// default path when PATH is unset), else 0.
int fopen_tool_available(const char* program) noexcept;

// The compression a path's exact (case-sensitive) suffix asks for: 1 ".gz", 2 ".bz2",
// 3 ".zip", 4 ".7z", or 0.
int fopen_compression(const char* path) noexcept;

// Opens path for reading ("r") or writing (any other mode). *kind: 'f' plain file,
// 'p' pipe to or from a compression program. On NULL, msg (512 bytes) holds the
// reason when there is one (no program for the compression, or a compressed file
// that cannot be written), else it is empty and errno tells.
std::FILE* fopen_open_file(const char* path, const char* mode, char* kind, char* msg) noexcept;

// Closes a stream of fopen_open_file: 0 on success; nonzero when a write or read
// failed, the close failed, or the program did not finish successfully. NULL gives 0.
int fopen_close_file(std::FILE* f, char kind) noexcept;
