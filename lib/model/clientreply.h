#pragma once
// Reading the slots of a routine reply: each slot is checked for its type and element
// count against what the caller copies out of it before anything is read; a slot
// that does not fit marks the reply bad (the caller answers 10022).
#include <cstdint>

#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "remote/session.h"

namespace clientreply {

// Reply slots of the current reply, each checked for type and element count before use.
struct Reply {
  ClientSession* s;
  bool bad = false;
  // Size values travel as 64-bit integers (types 5 and 11 arrive as 4 and 10).
  static bool same_type(int got, int want) {
    return got == want || (want == kRpcSize && got == kRpcLong) || (want == kRpcSizeArray && got == kRpcLongArray);
  }
  bool is(int k, int type, std::int64_t count) const {
    return k < s->reply_count && same_type(s->reply_type[k], type) && s->reply_elems[k] == count &&
           (count == 0 || s->reply_data[k] != nullptr);
  }
  int i(int k) {
    if (!is(k, kRpcInt, 1)) {
      bad = true;
      return 0;
    }
    return *static_cast<const int*>(s->reply_data[k]);
  }
  double d(int k) {
    if (!is(k, kRpcDouble, 1)) {
      bad = true;
      return 0.0;
    }
    return *static_cast<const double*>(s->reply_data[k]);
  }
  // An array of exactly count elements, or (optional) none at all.
  template <class T>
  const T* arr(int k, int type, std::int64_t count, bool optional) {
    if (count > 0 && is(k, type, count)) return static_cast<const T*>(s->reply_data[k]);
    if ((optional || count == 0) && is(k, type, 0)) return nullptr;
    bad = true;
    return nullptr;
  }
  std::int64_t elems(int k) const { return k < s->reply_count ? s->reply_elems[k] : -1; }
};

}  // namespace clientreply
