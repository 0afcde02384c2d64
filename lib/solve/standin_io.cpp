// Stand-ins for the file layer's writers until the file layer is in the build; its
// own sources replace this file. It holds these writers only, so that a test program
// can link doubles of them in their place.
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "solve/standins.h"

int io_write_file(SolverModel* model, const char* filename) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Writing file '%s' is not available in this build", filename);
  return QRX_ERROR_NOT_SUPPORTED;
}

int io_write_model_bundle(SolverModel* model, const char* base) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Writing the model files '%s.mps', '%s.prm' and '%s.attr' is not available in this build",
                base, base, base);
  return QRX_ERROR_NOT_SUPPORTED;
}
