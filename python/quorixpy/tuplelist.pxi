# tuplelist: a list of equal-length tuples (or of scalars) with pattern selection.
#
# Invariants: a non-empty list holds only exact tuples of one length, or only non-tuples;
# the recorded kind (_tuplelist__scalar, _tuplelist__tuplelen) is None only while the
# list is empty. Every derived structure (per-pattern indexes, the membership map, the
# four navigation maps) is a cache: built on first use, dropped whole by clean(), and
# every operation that changes the elements calls clean(), so none is ever stale.

import operator
import itertools
try:
    izip = itertools.izip
except Exception:
    izip = zip


def __isstr(x):
    return type(x) is str


# The types that can never be iterated: select() takes them as plain values at once
# instead of trying to iterate them and catching the TypeError.
cdef tuple _plain_select_types = (int, float, type(None), bool)


# The list's own pop, called through a plain reference: the compiler turns list.pop(self)
# into a call that dispatches back to this class's pop.
cdef object _list_pop = list.pop

# The key function of a scalar list: an element is its own key.
cdef object _identity = lambda x: x


cdef dict _tl_navmap(pairs, Py_ssize_t expected):
    """A navigation map from neighbour pairs; equal elements among its keys would make
    the neighbour ambiguous."""
    cdef dict navmap = dict(pairs)
    if len(navmap) != expected:
        raise KeyError("Duplicate values in tupledict")
    return navmap


cdef _tl_addcheck(tl, object elements):
    """The admission check of the elements (a list) about to be added to tl: they must
    have the list's recorded kind (and tuple length). The first element a list sees
    fixes the kind, and once the kinds pass, the length; what was fixed stays fixed
    when the check then fails."""
    cdef list x = <list> elements
    cdef Py_ssize_t n = len(x)
    cdef Py_ssize_t i, length
    cdef object scalar
    if n == 0:
        return
    # get(): a list that pickle rebuilds receives its elements before its attributes.
    attrs = tl.__dict__
    scalar = attrs.get("_tuplelist__scalar")
    if scalar is None:
        scalar = type(x[0]) is not tuple
        attrs["_tuplelist__scalar"] = scalar
    if scalar:
        for i in range(n):
            if type(x[i]) is tuple:
                raise ValueError("Cannot mix scalar and tuple values in a tuplelist")
        return
    for i in range(n):
        if type(x[i]) is not tuple:
            raise ValueError("Cannot mix scalar and tuple values in a tuplelist")
    tuplelen = attrs.get("_tuplelist__tuplelen")
    if tuplelen is None:
        tuplelen = len(<tuple> x[0])
        attrs["_tuplelist__tuplelen"] = tuplelen
    length = tuplelen
    for i in range(n):
        if len(<tuple> x[i]) != length:
            raise ValueError("All tuples in a tuplelist must be the same length")


cdef _tl_delcheck(tl):
    """Forgets the recorded kind once removals have left tl empty."""
    if len(<list> tl) == 0:
        attrs = tl.__dict__
        attrs["_tuplelist__scalar"] = None
        attrs["_tuplelist__tuplelen"] = None


cdef _tl_clean(tl):
    attrs = tl.__dict__
    attrs["_tuplelist__index"] = {}
    attrs["_tuplelist__contents"] = None
    attrs["_tuplelist__prev"] = {}
    attrs["_tuplelist__next"] = {}
    attrs["_tuplelist__prevc"] = {}
    attrs["_tuplelist__nextc"] = {}


cdef _tl_bucket():
    """A new empty tuplelist with the default wildcard, as tuplelist() makes it, without
    going through the Python-level constructor: index building makes one per key."""
    bucket = list.__new__(tuplelist)
    attrs = bucket.__dict__
    attrs["_tuplelist__wild"] = "*"
    attrs["_tuplelist__scalar"] = None
    attrs["_tuplelist__tuplelen"] = None
    _tl_clean(bucket)
    return bucket


cdef dict _tl_makeindex(tl, getkey):
    """Groups the elements of tl by getkey, each group a tuplelist of the very elements
    in list order; elements too short for the key (IndexError) are left out."""
    cdef dict index = {}
    cdef list elements = <list> tl
    cdef Py_ssize_t i, n = len(elements)
    cdef bint identity = getkey is _identity
    for i in range(n):
        element = elements[i]
        if identity:
            key = element
        else:
            try:
                key = getkey(element)
            except IndexError:
                continue
        bucket = index.get(key)
        if bucket is None:
            bucket = _tl_bucket()
            index[key] = bucket
        # The bucket's admission check runs once per bucket below, over all its elements.
        (<list> bucket).append(element)
    for bucket in index.values():
        _tl_addcheck(bucket, bucket)
    return index


class tuplelist(list):
    """
    A list of tuples whose select() method picks the sub-list of members that match
    given values field by field. A field given the wildcard ("*" unless the list was
    made with another) matches any value; a list of values matches any of them:

      tl = tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)])
      tl.select(1, '*')         # [(1, 2), (1, 3)]
      tl.select('*', [3, 4])    # [(1, 3), (2, 3), (2, 4)]

    Members should be tuples of scalar values (int, float, string), not nested tuples.
    select() answers from indexes built on first use; clean() gives their memory back.
    """

    @staticmethod
    def __repl(x, k, v):
        result = list(x)
        result[k] = v
        return result

    def __init__(self, data=[], wild="*"):
        list.__init__(self)
        self.__wild = wild
        self.__scalardelcheck()
        self.extend(data)

    def prev(self, v):
        if not self.__prev:
            self.__prev = _tl_navmap(zip(self[1:], self[0:-1]), len(self) - 1)
        return self.__prev[v]

    def prevc(self, v):
        if not self.__prevc:
            self.__prevc = _tl_navmap(zip(self, self[-1:] + self[0:-1]), len(self))
        return self.__prevc[v]

    def next(self, v):
        if not self.__next:
            self.__next = _tl_navmap(zip(self[:-1], self[1:]), len(self) - 1)
        return self.__next[v]

    def nextc(self, v):
        if not self.__nextc:
            self.__nextc = _tl_navmap(zip(self, self[1:] + self[0:1]), len(self))
        return self.__nextc[v]

    def __scalardelcheck(self):
        _tl_delcheck(self)

    def __scalaraddcheck(self, x):
        _tl_addcheck(self, x if isinstance(x, list) else list(x))

    def __repr__(self):
        if len(self) == 0 or self.__scalar is not False:
            return str(list(self))
        widths = [max([len(str(value)) for value in column]) + 1
                  for column in izip(*self)]
        formats = ["%%-%is" % width for width in widths]
        lines = ["<quorix.tuplelist (%d tuples, %d values each):\n"
                 % (len(self), self.__tuplelen)]
        for element in self:
            lines.append(" ( " + ", ".join([fmt % str(value)
                                            for fmt, value in zip(formats, element)])
                         + ")\n")
        lines.append(">")
        return "".join(lines)

    def clean(self):
        """
        Drops the indexes that select() and the other look-ups build on first use, and
        gives their memory back; they are built again when next needed.
        """
        _tl_clean(self)

    def select(self, *vals):
        """
        select(value1, value2, ...): the members whose fields match the values in
        order, as a tuplelist. The wildcard matches anything; a list matches any of
        its items:

          tl = tuplelist([(1, 2), (1, 3), (2, 3)])
          tl.select(1, '*')        # [(1, 2), (1, 3)]
          tl.select([1, 2], 3)     # [(1, 3), (2, 3)]
        """
        cdef Py_ssize_t i, n = len(vals)
        wild = self.__wild
        # A list argument: the selections for its items, one after the other. The first
        # iterable argument is expanded here, the later ones by the nested calls.
        for i in range(n):
            value = vals[i]
            if type(value) is str or type(value) in _plain_select_types:
                continue
            try:
                result = tuplelist()
                for item in value:
                    result.extend(self.select(*tuplelist.__repl(vals, i, item)))
                return result
            except (TypeError, IndexError):
                pass
        pattern = tuple([i for i in range(n) if vals[i] != wild])
        if not pattern:
            return self
        scalar = self.__scalar
        index = self.__index.get(pattern)
        if scalar:
            if index is None:
                index = self.__makeindex(_identity)
                self.__index[pattern] = index
            key = vals[0]
        else:
            getkey = operator.itemgetter(*pattern)
            if index is None:
                index = self.__makeindex(getkey)
                self.__index[pattern] = index
            key = getkey(vals)
        bucket = index.get(key)
        if bucket is None:
            return tuplelist()
        return bucket

    def __contains__(self, val):
        """
        Membership through a map of the members built on first use: a hash look-up
        instead of the list's scan, which pays inside loops.
        """
        contents = getattr(self, "_tuplelist__contents", None)
        if type(contents) is not dict:
            contents = dict.fromkeys(self, True)
            self.__contents = contents
        return contents.get(val, False)

    def __makeindex(self, getkey):
        return _tl_makeindex(self, getkey)

    def append(self, x):
        self.__scalaraddcheck([x])
        self.clean()
        list.append(self, x)

    def extend(self, L):
        if not isinstance(L, list):
            L = list(L)
        self.__scalaraddcheck(L)
        self.clean()
        list.extend(self, L)

    def insert(self, i, x):
        self.__scalaraddcheck([x])
        self.clean()
        list.insert(self, i, x)

    def pop(self, i=-1):
        x = _list_pop(self, i)
        self.__scalardelcheck()
        self.clean()
        return x

    def remove(self, x):
        list.remove(self, x)
        self.__scalardelcheck()
        self.clean()

    def __delitem__(self, i):
        list.__delitem__(self, i)
        self.__scalardelcheck()
        self.clean()

    def __delslice__(self, i, j):
        list.__delitem__(self, slice(i, j))
        self.__scalardelcheck()
        self.clean()

    def __add__(self, other):
        return tuplelist(list(self) + list(other), self.__wild)

    def __iadd__(self, other):
        self.extend(other)
        return self

    def __getslice__(self, b, c):
        return tuplelist(list.__getitem__(self, slice(b, c)), self.__wild)

    # The list's own operations below change elements too: they keep the kind check
    # and drop the caches like the ones above.

    def __setitem__(self, i, x):
        if isinstance(i, slice):
            if not isinstance(x, list):
                x = list(x)
            self.__scalaraddcheck(x)
        else:
            self.__scalaraddcheck([x])
        self.clean()
        list.__setitem__(self, i, x)
        # A slice assignment can leave the list empty.
        self.__scalardelcheck()

    def __imul__(self, n):
        self.__scalaraddcheck(list(self))
        self.clean()
        list.__imul__(self, n)
        self.__scalardelcheck()
        return self

    def clear(self):
        list.clear(self)
        self.__scalardelcheck()
        self.clean()

    def sort(self, *args, **kwargs):
        # A comparison that fails part-way leaves the elements reordered.
        try:
            list.sort(self, *args, **kwargs)
        finally:
            self.clean()

    def reverse(self):
        list.reverse(self)
        self.clean()

