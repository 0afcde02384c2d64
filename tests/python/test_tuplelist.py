import collections

import pytest

import quorixpy
from quorixpy import tuplelist

isstr = getattr(quorixpy, "__isstr")

MIXED = "Cannot mix scalar and tuple values in a tuplelist"
LENGTH = "All tuples in a tuplelist must be the same length"
DUPLICATE = "Duplicate values in tupledict"


class Text(str):
    pass


class Unhashable:
    __hash__ = None


# Field 0 holds 1, 1.0 and True (one key for dictionaries) and the byte values 97, 98;
# field 1 holds texts, among them the wildcard itself.
PAIRS = [(1, "a"), (2, "b"), (1.0, "ab"), (True, "*"), (97, "c"), (98, "a")]

# select arguments -> positions in PAIRS of the expected elements, in order.
SELECT_CASES = [
    ((1,), [0, 2, 3]),
    ((True, "*"), [0, 2, 3]),
    ((1.0, "*"), [0, 2, 3]),
    (("*", "a"), [0, 5]),
    (("*", "ab"), [2]),                      # a str is a value, not a list of characters
    ((Text("ab"),), []),                     # a str subclass is expanded: 'a', 'b'
    (("*", Text("ab")), [0, 5, 1]),
    ((b"ab", "*"), [4, 5]),                  # bytes are expanded into 97, 98
    (("*", b"a"), []),
    (([2, 1], "*"), [1, 0, 2, 3]),           # grouped by the list's items, in its order
    (([1, 1], "a"), [0, 0]),
    (([], "a"), []),
    (((2, 97), ["b", "c"]), [1, 4]),         # the first list expands, then the second
    (({2: "k"}, "*"), [1]),                  # a dict: its keys
    ((range(97, 99), "*"), [4, 5]),
    (((v for v in [98, 2]),), [5, 1]),
    ((1, "a", "*"), [0]),                    # a wildcard beyond the length is no condition
    ((1, "a", "x"), []),                     # a value beyond it matches nothing
    ((5,), []),
    ((None, "*"), []),
]


@pytest.fixture
def pairs():
    return tuplelist(PAIRS)


@pytest.mark.parametrize("args,expected", SELECT_CASES,
                         ids=[repr(case[0]) for case in SELECT_CASES])
def test_select(pairs, args, expected):
    result = pairs.select(*args)
    assert type(result) is tuplelist
    assert result == [PAIRS[i] for i in expected]
    # The list's own element objects, never copies.
    assert all(element is PAIRS[i] for element, i in zip(result, expected))
    assert result._tuplelist__wild == "*"


def test_select_whole_list_and_cached_buckets(pairs):
    assert pairs.select() is pairs
    assert pairs.select("*", "*") is pairs
    first = pairs.select(1, "*")
    assert pairs.select(1, "*") is first and pairs.select(True) is first
    # One index per pattern of constrained fields, keyed like the elements' fields.
    assert set(pairs._tuplelist__index) == {(0,)}
    pairs.select("*", "a")
    pairs.select(2, "b")
    assert set(pairs._tuplelist__index) == {(0,), (1,), (0, 1)}
    assert pairs._tuplelist__index[(0, 1)][(2, "b")] == [(2, "b")]
    # A miss is a new empty list each time.
    assert pairs.select(7) is not pairs.select(7)
    pairs.clean()
    assert pairs._tuplelist__index == {}
    assert pairs.select(1, "*") is not first


def test_select_wildcards_and_scalar_lists():
    # With the default wildcard "*" cannot be selected by value; with another it can.
    assert tuplelist(["*", "x"]).select("*") == ["*", "x"]
    assert tuplelist(["*", "x"], wild=None).select("*") == ["*"]
    scalars = tuplelist(["a", "b", "ab", 3, 3.0])
    assert scalars.select("ab") == ["ab"]
    assert scalars.select(3, 4) == [3, 3.0]      # a scalar list keys on the first value
    assert scalars.select("*", 4) == []          # ... even when it is the wildcard
    Point = collections.namedtuple("Point", "x y")
    points = tuplelist([Point(1, 2), Point(3, 4)])
    assert points._tuplelist__scalar is True
    # A named tuple argument is expanded into its fields like any iterable.
    assert points.select(1) == [] and points.select(Point(1, 2)) == []
    assert points.select([Point(1, 2)]) == [] and Point(1, 2) in points


def test_select_and_membership_errors(pairs):
    with pytest.raises(TypeError):
        pairs.select(Unhashable(), "*")
    with pytest.raises(TypeError):
        tuplelist([([1], 2)]).select([1], 2)
    assert (1, "a") in pairs and (True, "a") in pairs and (1, "z") not in pairs
    with pytest.raises(TypeError):
        [1, "a"] in pairs


@pytest.mark.parametrize("data,message", [
    ([(1, 2), 3], MIXED),
    ([1, (1, 2)], MIXED),
    ([(1, 2), (1, 2, 3)], LENGTH),
])
def test_constructor_kind_errors(data, message):
    with pytest.raises(ValueError) as excinfo:
        tuplelist(data)
    assert str(excinfo.value) == message


def test_construction():
    for empty in (tuplelist(), tuplelist([])):
        assert empty == [] and empty._tuplelist__scalar is None
        assert empty._tuplelist__tuplelen is None and empty._tuplelist__wild == "*"
    assert tuplelist(((1, 2), (3, 4))) == [(1, 2), (3, 4)]
    assert tuplelist((i, i) for i in range(2)) == [(0, 0), (1, 1)]
    source = tuplelist([(1, 2)], wild="#")
    copy = tuplelist(source)
    assert copy[0] is source[0] and copy._tuplelist__wild == "*"
    assert (copy._tuplelist__scalar, copy._tuplelist__tuplelen) == (False, 2)
    assert tuplelist([(), ()])._tuplelist__tuplelen == 0
    # __init__ again starts from empty and forgets the kind.
    copy.__init__([1, 2], "?")
    assert copy == [1, 2] and copy._tuplelist__scalar is True
    assert copy._tuplelist__wild == "?"


# A rejected addition leaves the elements as they were, and the kind it recorded.
REJECTED = [
    ("append", lambda tl: tl.append(3), MIXED),
    ("insert", lambda tl: tl.insert(0, (1, 2, 3)), LENGTH),
    ("extend", lambda tl: tl.extend([(5, 6), 7]), MIXED),
    ("+", lambda tl: tl + [(5, 6, 7)], LENGTH),
    ("+=", lambda tl: tl.__iadd__([8]), MIXED),
    ("item", lambda tl: tl.__setitem__(0, 9), MIXED),
    ("slice", lambda tl: tl.__setitem__(slice(0, 1), [(1,)]), LENGTH),
]


@pytest.mark.parametrize("name,op,message", REJECTED, ids=[r[0] for r in REJECTED])
def test_rejected_addition_changes_nothing(name, op, message):
    tl = tuplelist([(1, 2), (3, 4)])
    selected = tl.select(1, "*")
    with pytest.raises(ValueError) as excinfo:
        op(tl)
    assert str(excinfo.value) == message
    assert tl == [(1, 2), (3, 4)]
    # The check runs before the caches are dropped.
    assert tl.select(1, "*") is selected


def test_rejected_first_addition_keeps_the_kind():
    tl = tuplelist()
    with pytest.raises(ValueError):
        tl.extend([(1, 2), 3])
    # The kind was recorded before the mix was found; the length was not.
    assert tl == [] and (tl._tuplelist__scalar, tl._tuplelist__tuplelen) == (False, None)
    with pytest.raises(ValueError) as excinfo:
        tl.append(5)
    assert str(excinfo.value) == MIXED
    tl.append((1, 2, 3))
    assert tl.select(1) == [(1, 2, 3)]
    tl = tuplelist()
    with pytest.raises(ValueError):
        tl.extend([(1, 2), (1, 2, 3)])
    with pytest.raises(ValueError) as excinfo:
        tl.append((1, 2, 3))
    assert str(excinfo.value) == LENGTH


# Every operation that changes the elements, on [(1, 'a'), (2, 'b'), (3, 'a')].
MUTATIONS = {
    "append": lambda tl: tl.append((1, "z")),
    "extend": lambda tl: tl.extend(iter([(1, "y"), (4, "a")])),
    "insert": lambda tl: tl.insert(0, (1, "x")),
    "+=": lambda tl: tl.__iadd__([(1, "w")]),
    "pop": lambda tl: tl.pop(),
    "pop(0)": lambda tl: tl.pop(0),
    "remove": lambda tl: tl.remove((2, "b")),
    "del item": lambda tl: tl.__delitem__(0),
    "del slice": lambda tl: tl.__delitem__(slice(0, 2)),
    "__delslice__": lambda tl: tl.__delslice__(1, 3),
    "item assignment": lambda tl: tl.__setitem__(1, (1, "v")),
    "slice assignment": lambda tl: tl.__setitem__(slice(0, 1), ((5, "a"), (1, "u"))),
    "*=": lambda tl: tl.__imul__(2),
    "clear": lambda tl: tl.clear(),
    "sort": lambda tl: tl.sort(key=lambda t: t[1], reverse=True),
    "reverse": lambda tl: tl.reverse(),
    "__init__": lambda tl: tl.__init__([(1, "t")]),
}


@pytest.mark.parametrize("name", list(MUTATIONS))
def test_mutations_drop_every_cache(name):
    tl = tuplelist([(1, "a"), (2, "b"), (3, "a")])
    before = list(tl)
    # Build every cache: two indexes, the membership map and the navigation maps.
    assert tl.select(1, "*") == [(1, "a")]
    assert tl.select("*", "a") == [(1, "a"), (3, "a")]
    assert (2, "b") in tl and (1, "z") not in tl
    assert tl.next((1, "a")) == (2, "b") and tl.prevc((1, "a")) == (3, "a")
    MUTATIONS[name](tl)
    assert tl._tuplelist__index == {} and tl._tuplelist__contents is None
    # What the caches answer now is what a scan of the new contents gives.
    assert tl.select(1, "*") == [t for t in tl if t[0] == 1]
    assert tl.select("*", "a") == [t for t in tl if t[1] == "a"]
    for t in set(before) | set(tl) | {(1, "z")}:
        assert (t in tl) == (t in list(tl)), t
    if len(tl) > 1 and len(set(tl)) == len(tl):
        assert tl.next(tl[0]) == tl[1] and tl.prevc(tl[0]) == tl[-1]
    if not tl:
        # An emptied list forgets its kind.
        assert tl._tuplelist__scalar is None and tl._tuplelist__tuplelen is None
        tl.append(7)
        assert tl.select(7) == [7]


def test_list_operations():
    tl = tuplelist([(1, 2), (3, 4)], wild="#")
    assert tl.pop() == (3, 4) and tl.pop() == (1, 2)
    tl.append(5)                                  # the kind was reset
    assert tl._tuplelist__scalar is True
    tl = tuplelist([(1, 2), (3, 4)], wild="#")
    added = tl + [(5, 6)]
    assert type(added) is tuplelist and added._tuplelist__wild == "#"
    assert added == [(1, 2), (3, 4), (5, 6)]
    assert type([(5, 6)] + tl) is list
    same = tl
    tl += [(5, 6)]
    assert tl is same
    assert type(tl[0:2]) is list
    piece = tl.__getslice__(0, 2)
    assert type(piece) is tuplelist and piece == [(1, 2), (3, 4)]
    assert piece._tuplelist__wild == "#"
    del tl[:]
    assert tl._tuplelist__scalar is None
    with pytest.raises(IndexError):
        tl.pop()
    with pytest.raises(ValueError):
        tl.remove((1, 2))


def test_navigation():
    abc = tuplelist(["a", "b", "c"])
    assert (abc.prev("b"), abc.next("b"), abc.prevc("a"), abc.nextc("c")) == ("a", "c", "c", "a")
    one = tuplelist(["a"])
    assert one.prevc("a") == "a" and one.nextc("a") == "a"
    aba = tuplelist(["a", "b", "a"])
    assert aba.prev("a") == "b" and aba.next("a") == "b"
    empty = tuplelist()
    # (list, method, argument, the KeyError's argument)
    for tl, method, v, key in [
            (abc, "prev", "a", "a"), (abc, "next", "c", "c"), (abc, "next", "z", "z"),
            (one, "prev", "a", "a"), (one, "next", "a", "a"),
            (aba, "prevc", "a", DUPLICATE), (aba, "nextc", "b", DUPLICATE),
            (empty, "prev", "a", DUPLICATE), (empty, "next", "a", DUPLICATE),
            (empty, "prevc", "a", "a"), (empty, "nextc", "a", "a")]:
        with pytest.raises(KeyError) as excinfo:
            getattr(tl, method)(v)
        assert excinfo.value.args == (key,), (method, v)
    # A refused map is not stored.
    assert aba._tuplelist__prevc == {}
    with pytest.raises(TypeError):
        tuplelist([[1], [2]]).next([1])


def test_printed_table():
    assert repr(tuplelist([(1, "a"), (22, "bb")])) == (
        "<quorix.tuplelist (2 tuples, 2 values each):\n"
        " ( 1  , a  )\n"
        " ( 22 , bb )\n"
        ">")
    assert str(tuplelist([("x y", 1.5, None)])) == (
        "<quorix.tuplelist (1 tuples, 3 values each):\n ( x y , 1.5 , None )\n>")
    assert repr(tuplelist([(), ()])) == (
        "<quorix.tuplelist (2 tuples, 0 values each):\n ( )\n ( )\n>")
    assert repr(tuplelist()) == "[]"
    assert repr(tuplelist([1, "a"])) == "[1, 'a']"


def test_class_shape():
    assert tuplelist.__bases__ == (list,) and tuplelist.__module__ == "quorixpy"
    assert tuplelist.__doc__ and tuplelist.clean.__doc__ and tuplelist.select.__doc__
    assert tuplelist.__contains__.__doc__
    # The functions of the class body (pickling adds a list __slotnames__ to the class).
    members = [name for name, value in vars(tuplelist).items() if callable(value)]
    assert members[:23] == [
        "_tuplelist__repl", "__init__", "prev", "prevc", "next", "nextc",
        "_tuplelist__scalardelcheck", "_tuplelist__scalaraddcheck", "__repr__", "clean",
        "select", "__contains__", "_tuplelist__makeindex", "append", "extend", "insert",
        "pop", "remove", "__delitem__", "__delslice__", "__add__", "__iadd__",
        "__getslice__"]
    assert tuplelist._tuplelist__makeindex.__name__ == "__makeindex"
    assert tuplelist._tuplelist__makeindex.__qualname__ == "tuplelist.__makeindex"
    default = tuplelist.__init__.__defaults__[0]
    assert tuplelist.__init__.__defaults__ == ([], "*")
    tuplelist()
    tuplelist()
    assert tuplelist.__init__.__defaults__[0] is default and default == []
    assert tuplelist.pop.__defaults__ == (-1,)
    assert tuplelist._tuplelist__repl((1, 2), 0, 5) == [5, 2]
    assert sorted(vars(tuplelist())) == sorted(
        "_tuplelist__" + name for name in
        ("wild", "scalar", "tuplelen", "index", "contents", "prev", "next", "prevc", "nextc"))


def test_isstr():
    assert [isstr(x) for x in ("a", b"a", Text("a"), 1, None)] == [True, False, False,
                                                                  False, False]
    with pytest.raises(TypeError):
        isstr(x="a")
