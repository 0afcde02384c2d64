import quorixpy
from quorixpy import QRX

WHERE = [("POLLING", 0), ("PRESOLVE", 1), ("SIMPLEX", 2), ("MIP", 3), ("MIPSOL", 4),
         ("MIPNODE", 5), ("MESSAGE", 6), ("BARRIER", 7), ("MULTIOBJ", 8), ("IIS", 9)]

WHAT = [
    ("PRE_COLDEL", 1000), ("PRE_ROWDEL", 1001), ("PRE_SENCHG", 1002), ("PRE_BNDCHG", 1003),
    ("PRE_COECHG", 1004),
    ("SPX_ITRCNT", 2000), ("SPX_OBJVAL", 2001), ("SPX_PRIMINF", 2002), ("SPX_DUALINF", 2003),
    ("SPX_ISPERT", 2004),
    ("BARRIER_ITRCNT", 7001), ("BARRIER_PRIMOBJ", 7002), ("BARRIER_DUALOBJ", 7003),
    ("BARRIER_PRIMINF", 7004), ("BARRIER_DUALINF", 7005), ("BARRIER_COMPL", 7006),
    ("MIP_OBJBST", 3000), ("MIP_OBJBND", 3001), ("MIP_NODCNT", 3002), ("MIP_SOLCNT", 3003),
    ("MIP_CUTCNT", 3004), ("MIP_NODLFT", 3005), ("MIP_ITRCNT", 3006),
    ("MIP_OPENSCENARIOS", 3007), ("MIP_PHASE", 3008),
    ("MIPSOL_SOL", 4001), ("MIPSOL_OBJ", 4002), ("MIPSOL_OBJBST", 4003),
    ("MIPSOL_OBJBND", 4004), ("MIPSOL_NODCNT", 4005), ("MIPSOL_SOLCNT", 4006),
    ("MIPSOL_OPENSCENARIOS", 4007), ("MIPSOL_PHASE", 4008),
    ("MIPNODE_STATUS", 5001), ("MIPNODE_REL", 5002), ("MIPNODE_OBJBST", 5003),
    ("MIPNODE_OBJBND", 5004), ("MIPNODE_NODCNT", 5005), ("MIPNODE_SOLCNT", 5006),
    ("MIPNODE_BRVAR", 5007), ("MIPNODE_OPENSCENARIOS", 5008), ("MIPNODE_PHASE", 5009),
    ("MSG_STRING", 6001), ("RUNTIME", 6002), ("WORK", 6003),
    ("MULTIOBJ_OBJCNT", 8001), ("MULTIOBJ_SOLCNT", 8002), ("MULTIOBJ_SOL", 8003),
    ("IIS_CONSTRMIN", 9001), ("IIS_CONSTRMAX", 9002), ("IIS_CONSTRGUESS", 9003),
    ("IIS_BOUNDMIN", 9004), ("IIS_BOUNDMAX", 9005), ("IIS_BOUNDGUESS", 9006),
]


def test_where_then_what_codes_in_class_body_order():
    codes = [(n, v) for n, v in vars(quorixpy.CallbackClass).items() if not n.startswith("_")]
    assert codes == WHERE + WHAT
    assert all(getattr(QRX.Callback, n) == v for n, v in WHERE + WHAT)


def test_qrx_keeps_an_instance_without_function_or_model():
    assert vars(QRX.Callback) == {"_CallbackClass__cbfunc": None}


def test_an_instance_for_a_model_keeps_its_variable_count():
    class CountingModel(quorixpy.Model):
        def getAttr(self, name):
            return {"NumVars": 7}[name]

    def function(model, where):
        pass

    cb = quorixpy.CallbackClass(CountingModel(), function)
    assert vars(cb) == {"_CallbackClass__cbfunc": function, "_n": 7}


def test_model_map_starts_empty():
    assert getattr(quorixpy, "__modelmap") == {}
