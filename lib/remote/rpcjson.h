#pragma once
// JSON string escapes, shared by the attribute files' tags, the JSON solution
// documents and the remote protocol.
#include <cstddef>

// Writes text with JSON escapes into out (at most cap bytes, NUL included; out may be
// NULL with cap 0) and returns the length the escaped text needs, NUL excluded.
// Backslash, double quote, \b \f \n \r \t get their two-character escapes; every other
// byte below 0x20 becomes \u00XX, so the result is always a valid JSON string body.
std::size_t rpc_json_escape(const char* text, char* out, std::size_t cap) noexcept;

// Undoes the escapes of rpc_json_escape in place (the text only shrinks). A backslash
// before any other character stays as it is.
void rpc_json_unescape(char* text) noexcept;
