import pytest

import quorixpy
from quorixpy import QRX, QuorixError

OBJECTS = [
    ("attr", "Attr", quorixpy.AttrConstClass),
    ("param", "Param", quorixpy.ParamConstClass),
    ("callback", "Callback", quorixpy.CallbackClass),
    ("error", "Error", quorixpy.ErrorConstClass),
    ("status", "Status", quorixpy.StatusConstClass),
]

# Every general constant, in the order of the class body.
CONSTANTS = [
    ("LOADED", 1), ("OPTIMAL", 2), ("INFEASIBLE", 3), ("INF_OR_UNBD", 4), ("UNBOUNDED", 5),
    ("CUTOFF", 6), ("ITERATION_LIMIT", 7), ("NODE_LIMIT", 8), ("TIME_LIMIT", 9),
    ("SOLUTION_LIMIT", 10), ("INTERRUPTED", 11), ("NUMERIC", 12), ("SUBOPTIMAL", 13),
    ("INPROGRESS", 14), ("USER_OBJ_LIMIT", 15), ("WORK_LIMIT", 16),
    ("BATCH_CREATED", 1), ("BATCH_SUBMITTED", 2), ("BATCH_ABORTED", 3), ("BATCH_FAILED", 4),
    ("BATCH_COMPLETED", 5),
    ("VERSION_MAJOR", 9), ("VERSION_MINOR", 5), ("VERSION_TECHNICAL", 1),
    ("BASIC", 0), ("NONBASIC_LOWER", -1), ("NONBASIC_UPPER", -2), ("SUPERBASIC", -3),
    ("LESS_EQUAL", "<"), ("GREATER_EQUAL", ">"), ("EQUAL", "="),
    ("CONTINUOUS", "C"), ("BINARY", "B"), ("INTEGER", "I"), ("SEMICONT", "S"), ("SEMIINT", "N"),
    ("MINIMIZE", 1), ("MAXIMIZE", -1),
    ("SOS_TYPE1", 1), ("SOS_TYPE2", 2),
    ("GENCONSTR_MAX", 0), ("GENCONSTR_MIN", 1), ("GENCONSTR_ABS", 2), ("GENCONSTR_AND", 3),
    ("GENCONSTR_OR", 4), ("GENCONSTR_NORM", 5), ("GENCONSTR_INDICATOR", 6),
    ("GENCONSTR_PWL", 7), ("GENCONSTR_POLY", 8), ("GENCONSTR_EXP", 9), ("GENCONSTR_EXPA", 10),
    ("GENCONSTR_LOG", 11), ("GENCONSTR_LOGA", 12), ("GENCONSTR_POW", 13),
    ("GENCONSTR_SIN", 14), ("GENCONSTR_COS", 15), ("GENCONSTR_TAN", 16),
    ("INFINITY", 1e100), ("UNDEFINED", 1e101), ("MAXINT", 2000000000),
    ("MAX_NAMELEN", 255), ("MAX_STRLEN", 512), ("MAX_TAGLEN", 10240), ("MAX_CONCURRENT", 64),
    ("DEFAULT_CS_PORT", 61000),
    ("ERROR_OUT_OF_MEMORY", 10001), ("ERROR_NULL_ARGUMENT", 10002),
    ("ERROR_INVALID_ARGUMENT", 10003), ("ERROR_UNKNOWN_ATTRIBUTE", 10004),
    ("ERROR_DATA_NOT_AVAILABLE", 10005), ("ERROR_INDEX_OUT_OF_RANGE", 10006),
    ("ERROR_UNKNOWN_PARAMETER", 10007), ("ERROR_VALUE_OUT_OF_RANGE", 10008),
    ("ERROR_CALLBACK", 10011), ("ERROR_FILE_READ", 10012), ("ERROR_FILE_WRITE", 10013),
    ("ERROR_NUMERIC", 10014), ("ERROR_IIS_NOT_INFEASIBLE", 10015), ("ERROR_NOT_FOR_MIP", 10016),
    ("ERROR_OPTIMIZATION_IN_PROGRESS", 10017), ("ERROR_DUPLICATES", 10018),
    ("ERROR_NODEFILE", 10019), ("ERROR_Q_NOT_PSD", 10020),
    ("ERROR_QCP_EQUALITY_CONSTRAINT", 10021), ("ERROR_NETWORK", 10022),
    ("ERROR_JOB_REJECTED", 10023), ("ERROR_NOT_SUPPORTED", 10024),
    ("ERROR_EXCEED_2B_NONZEROS", 10025), ("ERROR_INVALID_PIECEWISE_OBJ", 10026),
    ("ERROR_UPDATEMODE_CHANGE", 10027), ("ERROR_CLOUD", 10028),
    ("ERROR_MODEL_MODIFICATION", 10029), ("ERROR_CSWORKER", 10030),
    ("ERROR_TUNE_MODEL_TYPES", 10031), ("ERROR_SECURITY", 10032),
    ("ERROR_NOT_IN_MODEL", 20001), ("ERROR_FAILED_TO_CREATE_MODEL", 20002),
    ("ERROR_INTERNAL", 20003),
    ("CUTS_AUTO", -1), ("CUTS_OFF", 0), ("CUTS_CONSERVATIVE", 1), ("CUTS_AGGRESSIVE", 2),
    ("CUTS_VERYAGGRESSIVE", 3),
    ("METHOD_NONE", -1), ("METHOD_AUTO", -1), ("METHOD_PRIMAL", 0), ("METHOD_DUAL", 1),
    ("METHOD_BARRIER", 2), ("METHOD_CONCURRENT", 3), ("METHOD_DETERMINISTIC_CONCURRENT", 4),
    ("METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX", 5),
    ("FEASRELAX_LINEAR", 0), ("FEASRELAX_QUADRATIC", 1), ("FEASRELAX_CARDINALITY", 2),
    ("PHASE_MIP_NOREL", 0), ("PHASE_MIP_SEARCH", 1), ("PHASE_MIP_IMPROVE", 2),
]


def test_general_constants_in_class_body_order():
    body = [(name, value) for name, value in vars(QRX).items()
            if not name.startswith("__") and name not in {n for o in OBJECTS for n in o[:2]}]
    assert body == CONSTANTS
    for name, value in CONSTANTS:
        # The exact type, so that 1 and 1.0 or "<" and b"<" are told apart.
        assert type(getattr(QRX, name)) is type(value), name


def test_constants_objects_under_both_names_come_first():
    names = [n for n in vars(QRX) if not n.startswith("__")]
    assert names[:10] == [n for o in OBJECTS for n in o[:2]]
    for lower, upper, cls in OBJECTS:
        assert getattr(QRX, lower) is getattr(QRX, upper)
        assert type(getattr(QRX, upper)) is cls
    assert QRX.Callback.MIPSOL == 4


def test_status_and_error_codes_agree_with_their_objects():
    for name, value in vars(quorixpy.StatusConstClass).items():
        if not name.startswith("_"):
            assert getattr(QRX, name) == value
    errors = {name[len("ERROR_"):]: value for name, value in CONSTANTS
              if name.startswith("ERROR_")}
    del errors["SECURITY"]
    assert {name: value for name, value in vars(quorixpy.ErrorConstClass).items()
            if not name.startswith("_")} == errors
    assert not hasattr(QRX.Error, "SECURITY")


@pytest.mark.parametrize("obj, name, message", [
    (QRX.Attr, "NumVars", "Modifying Quorix attribute constant not allowed"),
    (QRX.Attr, "NoSuchName", "Modifying Quorix attribute constant not allowed"),
    (QRX.Param, "Threads", "Modifying Quorix parameter constant not allowed"),
    (QRX.Param, "NoSuchName", "Modifying Quorix parameter constant not allowed"),
    (QRX.Status, "OPTIMAL", "Modifying Quorix status constant not allowed"),
    (QRX.Status, "NoSuchName", "Modifying Quorix status constant not allowed"),
])
def test_read_only_constants_refuse_assignment(obj, name, message):
    before = getattr(obj, name, None)
    with pytest.raises(QuorixError) as info:
        setattr(obj, name, 5)
    assert info.value.errno == 0
    assert str(info.value) == info.value.message == message
    assert getattr(obj, name, None) == before
    assert vars(obj) == {}


def test_error_codes_accept_assignment_on_the_instance():
    try:
        QRX.Error.NUMERIC = 0
        assert QRX.error.NUMERIC == 0
        assert quorixpy.ErrorConstClass.NUMERIC == 10014
    finally:
        del QRX.Error.NUMERIC
    assert QRX.Error.NUMERIC == 10014


def test_general_constants_can_be_replaced():
    try:
        QRX.OPTIMAL = 99
        assert quorixpy.QRX.OPTIMAL == 99
    finally:
        QRX.OPTIMAL = 2
