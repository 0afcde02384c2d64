// The remote attribute cache as far as this build has one: without remote services
// every model is local, so a prefetch request only checks the attribute name.
#include "model/model.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"

extern "C" QRX_EXPORT int QRXprefetchattr(QRXmodel* model, const char* attrname) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  return api_call(model->Env, [&]() -> int {
    ModelAttr* row = nullptr;
    return query_attr_lookup(model, attrname, -1, kAttrFormAny, 0, &row);
  });
}
