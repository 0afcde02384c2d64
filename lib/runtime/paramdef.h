#pragma once
// One row of the parameter table.
#include <cstdint>

enum ParamType : std::int32_t { kParamMarker = -1, kParamInt = 1, kParamDbl = 2, kParamStr = 3 };

// Row flag bits.
inline constexpr std::uint32_t kParamServiceMask = 0xF;      // service kind a string selects
inline constexpr std::uint32_t kParamNoLog = 0x10;           // never logged, never written
inline constexpr std::uint32_t kParamSecret = 0x20;          // logged without value, never written
inline constexpr std::uint32_t kParamBeforeStart = 0x40;     // changeable only before start
inline constexpr std::uint32_t kParamFixed = 0x80;           // no setter may change it
inline constexpr std::uint32_t kParamLocked = 0x100;         // run-time: locked on this env
inline constexpr std::uint32_t kParamNoCopy = 0x200;         // not copied, not sent to a server
inline constexpr std::uint32_t kParamSetCalled = 0x400;      // run-time: a setter ran
inline constexpr std::uint32_t kParamInCallback = 0x800;     // settable inside a user callback
inline constexpr std::uint32_t kParamLocalFiles = 0x2000;    // names or writes local files
inline constexpr std::uint32_t kParamMasterOnly = 0x4000;    // effect only on a master env
inline constexpr std::uint32_t kParamTuneFixed = 0x8000;     // run-time: kept by the tuner
inline constexpr std::uint32_t kParamQuiet = 0x10000;        // run-time: last change unlogged

struct ParamDef {
  const char* name;
  std::uint32_t flags;
  std::int32_t type;
  double min;
  double max;
  double def;
};
