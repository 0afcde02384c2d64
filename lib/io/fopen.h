#pragma once
// Opening files plainly or through a compression program chosen by the suffix.
// Until the file layer exists, compressed names are refused with the message that no
// compression tool is available.
#include <cstdio>

// Opens path for reading ("r") or writing (any other mode). *kind: 'f' plain file,
// 'p' pipe. NULL with a message in msg (512 bytes) when a needed tool is missing or a
// compressed file cannot be written; NULL with msg empty when the file cannot be opened.
std::FILE* fopen_open_file(const char* path, const char* mode, char* kind, char* msg) noexcept;
// Closes a stream of fopen_open_file; nonzero on failure. NULL gives 0.
int fopen_close_file(std::FILE* f, char kind) noexcept;
