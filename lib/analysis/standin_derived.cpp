// Stand-in for the remote call of the in-place derivation the client does not carry
// yet: it refuses as for any model without a server.
#include "analysis/transform_client.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "runtime/errors.h"

int client_convert_to_fixed(SolverModel* model) noexcept { return client_not_available(model->Env); }
