// Stand-ins for the remote and recording calls of the in-place derivations until the
// client and the recorder carry them: the client calls refuse as for any model without
// a server, the recorder writes nothing.
#include "analysis/transform_client.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "runtime/errors.h"

int client_convert_to_fixed(SolverModel* model) noexcept { return client_not_available(model->Env); }

int record_feasrelax(SolverModel*, int, int, const double*, const double*, const double*) noexcept { return 0; }
