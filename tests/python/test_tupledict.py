import copy
import pickle

import pytest

import quorixpy
from quorixpy import multidict, tupledict, tuplelist

MIXED = "Cannot mix scalar and tuple values in a tuplelist"

# tupledict.sum and prod build their results with quicksum, which comes with the
# expression types.
needs_expressions = pytest.mark.skipif(
    not hasattr(quorixpy.LinExpr, "addTerms"), reason="LinExpr is not built yet")


@pytest.fixture
def terms(monkeypatch):
    """quicksum replaced by a stand-in that returns the terms it is handed, in order;
    sum and prod look quicksum up in the module when they run."""
    monkeypatch.setattr(quorixpy, "quicksum", lambda items: list(items), raising=False)


class Value:
    """A value that shows which coefficient multiplied it from the left."""

    def __init__(self, name):
        self.name = name

    def __rmul__(self, coefficient):
        return "%s*%s" % (coefficient, self.name)

    def __mul__(self, other):
        raise AssertionError("the coefficient must be the left operand")


def setord_some(td):
    td.setord(["c", "a"])


def assigned(td):
    td["c"] = 1


def reassigned(td):
    td["a"] = 1
    td["b"] = 2
    td["a"] = 3


def updated(td):
    td["b"] = 1
    td["a"] = 1
    td.update({"c": 1, "b": 5})


def deleted_and_back(td):
    td["a"] = 0
    td["b"] = 0
    del td["a"]
    td["a"] = 1


# (construction items, what is done, the key order that results)
ORDER_CASES = {
    "insertion order without positions": ([((1, 2), 0), ((1, 3), 0)], None, [(1, 2), (1, 3)]),
    "setord reverses": ([((1, 2), 0), ((1, 3), 0)],
                        lambda td: td.setord([(1, 3), (1, 2)]), [(1, 3), (1, 2)]),
    "setord names some keys first": ([(k, 0) for k in "abcd"], setord_some,
                                     ["c", "a", "b", "d"]),
    "setord with a repeat": ([(k, 0) for k in "zxy"],
                             lambda td: td.setord(["x", "y", "x"]), ["y", "x", "z"]),
    "an assigned key before constructed ones": ([("a", 0), ("b", 0)], assigned,
                                                ["c", "a", "b"]),
    "assigning again moves a key last": ([], reassigned, ["b", "a"]),
    "update adds after assigned keys and moves none": ([], updated, ["b", "a", "c"]),
    "deleted and assigned again goes last": ([], deleted_and_back,
                                             ["b", "a"]),
}


@pytest.mark.parametrize("name", list(ORDER_CASES))
def test_key_order(name):
    items, action, expected = ORDER_CASES[name]
    td = tupledict(items)
    if action:
        action(td)
    keys = td.keys()
    assert type(keys) is tuplelist and keys == expected
    assert td.keys() is keys
    assert list(td) == expected and list(td.iterkeys()) == expected
    assert td.items() == [(k, td[k]) for k in expected]
    assert td.values() == [td[k] for k in expected]


def test_positions():
    td = tupledict(a=1)
    td.setord(["x", "y", "x"])
    assert td._tupledict__pos == {"x": 2, "y": 1}
    for k in "pqrst":
        td[k] = 0
    td.clear()
    assert len(td._tupledict__pos) == 7
    td["u"] = 1
    assert td._tupledict__pos["u"] == 7
    with pytest.raises(TypeError):
        td.setord(5)
    assert td._tupledict__pos["u"] == 7
    assert td.wild == "*" and td._tupledict__keys is None


def test_pattern_queries(terms):
    td = tupledict({(1, "a"): 10, (2, "a"): 20, (1, "b"): 30, (2.0, "c"): 40})
    td.setord([(2, "a"), (1, "b"), (1, "a")])
    assert td.select() == [20, 30, 10, 40]
    assert td.select(1, "*") == [30, 10]
    assert td.select([2, 1], "*") == [20, 40, 30, 10]
    assert td.select("*", ["c", "a"]) == [40, 20, 10]
    assert td.select(3) == []
    assert list(td.iteritems(2)) == [((2, "a"), 20), ((2.0, "c"), 40)]
    assert td.sum() == [20, 30, 10, 40]
    assert td.sum("*", "a") == [20, 10]
    assert td.sum(9) == []
    sub = td.subset([1, 2], "*")
    assert type(sub) is tupledict and sub == {(1, "b"): 30, (1, "a"): 10, (2, "a"): 20,
                                               (2.0, "c"): 40}
    assert list(sub) == [(1, "b"), (1, "a"), (2, "a"), (2.0, "c")]
    sub[(1, "b")] = 0
    del sub[(2, "a")]
    assert td[(1, "b")] == 30 and (2, "a") in td
    td.wild = "#"
    assert td.subset().wild == "#"
    # The key list was built with the old wildcard; the next one uses the new.
    assert td.select("*") == [20, 30, 10, 40]
    td.clean()
    assert td.select("*") == [] and td.select("#", "b") == [30]


def test_prod(terms):
    td = tupledict({(1, 1): Value("u"), (1, 2): Value("v"), (2, 2): Value("w")})
    # Fewer coefficients than items: their own order; keys missing here add nothing.
    assert td.prod({(2, 2): 3, (1, 1): 5}) == ["3*w", "5*u"]
    assert td.prod({(9, 9): 4, (1, 2): 6}) == ["6*v"]
    # As many or more: the key order; keys missing in the coefficients add nothing.
    coefficients = {(2, 2): 3, (1, 1): 5, (9, 9): 1, (8, 8): 2}
    assert td.prod(coefficients) == ["5*u", "3*w"]
    assert td.prod({(1, 2): 2, (1, 1): 7}, 1, "*") == ["7*u", "2*v"]
    assert td.prod(tupledict({(1, 1): 2}), "*", 1) == ["2*u"]
    listed = tupledict({0: Value("a"), 1: Value("b"), 5: Value("c")})
    assert listed.prod([2, 3]) == ["2*a", "3*b"]
    assert listed.prod(tuplelist([4])) == ["4*a"]
    assert tupledict({(0,): Value("a"), (1,): Value("b")}).prod([2, 3]) == []
    assert tupledict().prod({}) == [] and tupledict().select() == []


@pytest.mark.parametrize("d,pattern,exception,message", [
    ([2, 3], (1,), TypeError, "tupledict.prod requires a dictionary"),
    ((2, 3), (), TypeError, "tupledict.prod requires a dictionary"),
    (5, (), TypeError, "tupledict.prod requires a dictionary"),
    (["x"], (), TypeError, "Invalid tupledict.prod argument"),
    ({0: "x", 1: "y"}, (), TypeError, "can't multiply sequence by non-int of type 'str'"),
])
def test_prod_errors(terms, d, pattern, exception, message):
    td = tupledict({0: "a", 1: "b"})
    with pytest.raises(exception) as excinfo:
        td.prod(d, *pattern)
    assert str(excinfo.value) == message


def test_prod_list_case_turns_any_error_into_its_own(monkeypatch):
    def failing(items):
        list(items)
        raise RuntimeError("quicksum failed")

    monkeypatch.setattr(quorixpy, "quicksum", failing, raising=False)
    with pytest.raises(TypeError) as excinfo:
        tupledict({0: 1}).prod([2])
    assert str(excinfo.value) == "Invalid tupledict.prod argument"
    with pytest.raises(RuntimeError):
        tupledict({0: 1}).prod({0: 2})


def test_keys_of_mixed_kinds(terms):
    td = tupledict({(1, 2): Value("a"), 3: Value("b")})
    td[(4, 5)] = Value("c")
    del td[(4, 5)]
    assert td[3].name == "b" and (1, 2) in td and len(td) == 2
    for query in (td.keys, td.select, td.sum, td.subset, td.values, td.items,
                  lambda: list(td), lambda: td.prod({3: 1, (1, 2): 1, 9: 9})):
        with pytest.raises(ValueError) as excinfo:
            query()
        assert str(excinfo.value) == MIXED
    assert td._tupledict__keys is None
    assert td.prod({3: 2}) == ["2*b"]
    assert tupledict({0: Value("a"), (1,): Value("b")}).prod([4]) == ["4*a"]


def failing_update(td):
    with pytest.raises(ValueError):
        td.update([("n", 1), ("bad",)])


def failing_ior(td):
    with pytest.raises(ValueError):
        td |= [("n", 1), ("bad",)]


# name -> (what is done, the key order afterwards); each starts from the keys k, m
# whose key list and selections are already built.
MAINTENANCE = {
    "item assignment": (lambda td: td.__setitem__("n", 1), ["k", "m", "n"]),
    "item assignment of a present key": (lambda td: td.__setitem__("k", 1), ["m", "k"]),
    "del": (lambda td: td.__delitem__("k"), ["m"]),
    "clear": (lambda td: td.clear(), []),
    "pop": (lambda td: td.pop("m"), ["k"]),
    "pop of a missing key with a default": (lambda td: td.pop("z", 0), ["k", "m"]),
    "popitem": (lambda td: td.popitem(), ["k"]),
    "update": (lambda td: td.update({"n": 1}), ["k", "m", "n"]),
    "update failing part-way": (failing_update, ["k", "m", "n"]),
    "setdefault": (lambda td: td.setdefault("n", 1), ["k", "m", "n"]),
    "|=": (lambda td: td.__ior__({"n": 1}), ["k", "m", "n"]),
    "|= failing part-way": (failing_ior, ["k", "m", "n"]),
    "setord": (lambda td: td.setord(["m", "k"]), ["m", "k"]),
}


@pytest.mark.parametrize("name", list(MAINTENANCE))
def test_maintenance_drops_the_key_list(terms, name):
    action, expected = MAINTENANCE[name]
    td = tupledict()
    td["k"] = 1
    td["m"] = 2
    assert td.keys() == ["k", "m"] and td.select("m") == [2]
    action(td)
    assert td._tupledict__keys is None
    assert td.keys() == expected and list(td) == expected
    assert td.select(expected[-1:] or "x") == [td[k] for k in expected[-1:]]
    assert td.sum() == [td[k] for k in expected]
    assert list(td.subset()) == expected


def test_failed_base_calls_keep_the_key_list():
    td = tupledict({"a": 1})
    keys = td.keys()
    for action in (lambda: td.__delitem__("z"), lambda: td.pop("z"),
                   lambda: td.__setitem__([1], 2), lambda: td.update(k=1)):
        with pytest.raises((KeyError, TypeError)):
            action()
        assert td.keys() is keys
    with pytest.raises(KeyError):
        tupledict().popitem()


def test_iteration_while_changing():
    td = tupledict({"a": 1, "b": 2})
    td.setord(["b", "a"])
    assert list(td) == ["b", "a"]
    assert repr(td) == "{'a': 1, 'b': 2}"          # printing keeps insertion order
    td = tupledict()
    td["b"] = 1
    td["a"] = 2
    td["b"] = 3
    assert list(td) == ["a", "b"]
    assert td.popitem() == ("a", 2)                 # the base's newest item
    td = tupledict({"a": 1, "b": 2, "c": 3})
    seen = []
    with pytest.raises(KeyError):
        for value in td.itervalues():
            seen.append(value)
            if value == 1:
                del td["b"]
    assert seen == [1]
    # Keys added meanwhile are not seen; deleted ones still are.
    td = tupledict({"a": 1, "b": 2})
    walked = []
    for key in td:
        walked.append(key)
        td[key + "2"] = 0
        td.pop("b", None)
    assert walked == ["a", "b"]


def test_empty_tupledict(terms):
    td = tupledict()
    first = td.keys()
    assert first == [] and type(first) is tuplelist and td.keys() is not first
    assert td.select() == [] and td.sum() == [] and td.subset() == {}
    assert td.prod({}) == [] and td.prod([]) == []


@pytest.mark.parametrize("data,expected", [
    ({"k1": [1, 2], "k2": [3, 4]}, [["k1", "k2"], {"k1": 1, "k2": 3}, {"k1": 2, "k2": 4}]),
    ({"k1": 1, "k2": 2}, [["k1", "k2"], {"k1": 1, "k2": 2}]),
    ({"k1": [1, 2], "k2": [3, 4, 5]}, [["k1", "k2"], {"k1": 1, "k2": 3}, {"k1": 2, "k2": 4}]),
    ({"k1": [1, 2], "k2": 3}, [["k1", "k2"], {"k1": [1, 2], "k2": 3}]),
    ({"k1": "ab", "k2": "cd"}, [["k1", "k2"], {"k1": "a", "k2": "c"}, {"k1": "b", "k2": "d"}]),
    ({(1, 2): [5], (1, 3): [6]}, [[(1, 2), (1, 3)], {(1, 2): 5, (1, 3): 6}]),
    ({}, [[]]),
])
def test_multidict(data, expected):
    result = multidict(data)
    assert type(result) is list and result == expected
    assert type(result[0]) is tuplelist
    assert all(type(d) is tupledict and d.wild == "*" for d in result[1:])
    assert all(list(d) == list(data) for d in result[1:])


def test_multidict_errors_and_shared_key_list():
    with pytest.raises(TypeError):
        multidict([1, 2, 3])
    with pytest.raises(ValueError) as excinfo:
        multidict({(1, 2): [1], 3: [2]})
    assert str(excinfo.value) == MIXED
    with pytest.raises(TypeError):
        multidict(data={})
    keys, whole = multidict({"a": 1})
    assert whole.keys() is keys


@needs_expressions
def test_sums_are_linear_expressions():
    td = tupledict({(1, 1): 2.0, (1, 2): 3.0, (2, 1): 4.0})
    assert isinstance(td.sum(), quorixpy.LinExpr)
    assert td.sum(1, "*").getConstant() == pytest.approx(5.0)
    assert td.sum(7).size() == 0 and td.sum(7).getConstant() == 0.0
    assert td.prod({(1, 1): 10.0, (2, 1): -1.0}).getConstant() == pytest.approx(16.0)
    assert tupledict({0: 1.0, 1: 2.0}).prod([3.0, 4.0]).getConstant() == pytest.approx(11.0)
    assert tupledict().prod({}).size() == 0


def test_copies_keep_items_order_and_wildcard():
    td = tupledict({(1, "a"): 1, (2, "b"): 2})
    td.setord([(2, "b"), (1, "a")])
    td.wild = "#"
    td.select(2, "#")
    for twin in (pickle.loads(pickle.dumps(td)), copy.copy(td), copy.deepcopy(td)):
        assert type(twin) is tupledict and twin == td and twin.wild == "#"
        assert list(twin) == [(2, "b"), (1, "a")] and twin.select("#", "a") == [1]
        twin[(3, "c")] = 3
        assert list(twin)[-1] == (3, "c") and (3, "c") not in td
    tl = tuplelist([(1, 2), (3, 4)], wild="#")
    tl.select(1, "#")
    for twin in (pickle.loads(pickle.dumps(tl)), copy.copy(tl), copy.deepcopy(tl)):
        assert type(twin) is tuplelist and twin == tl and twin.select(3, "#") == [(3, 4)]
        with pytest.raises(ValueError):
            twin.append(5)


def test_class_shape():
    assert tupledict.__bases__ == (dict,) and tupledict.__module__ == "quorixpy"
    assert tupledict.__doc__
    # The functions of the class body (pickling adds a list __slotnames__ to the class).
    members = [name for name, value in vars(tupledict).items() if callable(value)]
    assert members[:20] == [
        "__init__", "clean", "setord", "keys", "iteritems", "iterkeys", "itervalues",
        "values", "items", "__iter__", "subset", "select", "sum", "prod", "__delitem__",
        "__setitem__", "clear", "pop", "popitem", "update"]
    assert all(getattr(tupledict, name).__doc__ is None for name in members)
    assert multidict.__doc__.lstrip().startswith("ROUTINE:")
    assert sorted(vars(tupledict())) == ["_tupledict__keys", "_tupledict__pos", "wild"]
