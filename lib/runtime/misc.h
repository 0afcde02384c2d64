#pragma once
// Handle checks, name keys, string utilities and the version queries.

// The library's revision text.
extern const char* const misc_gitrevision;
