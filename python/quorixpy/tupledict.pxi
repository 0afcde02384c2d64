# tupledict: a dict keyed by tuples (or scalars), with pattern selection, sums and
# weighted sums.
#
# The keys are also held, on demand, in a tuplelist ordered by a per-key position
# (_tupledict__pos): setord() replaces the positions, item assignment puts its key
# last, and a key without a position sorts after all that have one, in insertion
# order. That key list (_tupledict__keys) is a cache: every query builds it when it is
# absent, every method that changes the items drops it, and every pattern goes to its
# select().


cdef _td_sort_keys(keylist, dict pos):
    """Orders keylist, stably, by each key's position; a key without one counts as
    len(pos) + 1."""
    cdef list keys = <list> keylist
    cdef Py_ssize_t i, n = len(keys)
    cdef object absent = len(pos) + 1
    cdef list positions = [pos.get(keys[i], absent) for i in range(n)]
    cdef bint ordered = True
    for i in range(1, n):
        if positions[i] < positions[i - 1]:
            ordered = False
            break
    if ordered:
        return
    order = sorted(range(n), key=positions.__getitem__)
    # The list has no index yet, so its elements can be set in place through the base.
    list.__setitem__(keylist, slice(None), [keys[i] for i in order])


class tupledict(dict):
    """
    A dict whose keys are also kept in a tuplelist, so that values can be selected,
    summed and weighted by patterns of the keys:

      d = tupledict([((1, 2), 'a'), ((1, 3), 'b'), ((2, 3), 'c')])
      d.select(1, '*')       # ['a', 'b']
      d.sum('*', 3)          # the sum of the values at (1, 3) and (2, 3)
      d.prod(coeff, 1, '*')  # the sum of coeff[k] * d[k] over the keys (1, *)
    """

    def __init__(self, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.wild = "*"
        self.__pos = {}
        self.clean()

    def clean(self):
        self.__keys = None

    def setord(self, ord):
        pos = {}
        for i in range(len(ord)):
            pos[ord[i]] = i
        self.__pos = pos
        self.clean()

    def keys(self):
        keylist = self.__keys
        if keylist:
            return keylist
        keylist = tuplelist(dict.keys(self), self.wild)
        self.__keys = keylist
        pos = self.__pos
        if pos:
            _td_sort_keys(keylist, pos)
        return keylist

    def iteritems(self, *vals):
        for key in self.keys().select(*vals):
            yield (key, self[key])

    def iterkeys(self):
        for key in self.keys():
            yield key

    def itervalues(self):
        for key in self.keys():
            yield self[key]

    def values(self):
        return list(self.itervalues())

    def items(self):
        return list(self.iteritems())

    def __iter__(self):
        for key in self.keys():
            yield key

    def subset(self, *vals):
        result = tupledict(self.iteritems(*vals))
        result.setord(self.keys().select(*vals))
        result.wild = self.wild
        return result

    def select(self, *vals):
        return [value for key, value in self.iteritems(*vals)]

    def sum(self, *vals):
        return quicksum(value for key, value in self.iteritems(*vals))

    def prod(self, d, *vals):
        if isinstance(d, dict):
            if not vals and len(d) < len(self):
                # Walk the smaller side: the coefficients, in their own order.
                return quicksum(c * self[k] for k, c in d.items() if k in self)
            return quicksum(d[k] * x for k, x in self.iteritems(*vals) if k in d)
        if isinstance(d, list) and not vals:
            try:
                return quicksum(c * self[i] for i, c in enumerate(d) if i in self)
            except Exception:
                raise TypeError("Invalid tupledict.prod argument")
        raise TypeError("tupledict.prod requires a dictionary")

    def __delitem__(self, *args, **kwargs):
        super(tupledict, self).__delitem__(*args, **kwargs)
        self.clean()

    def __setitem__(self, *args, **kwargs):
        super(tupledict, self).__setitem__(*args, **kwargs)
        # setdefault(): pickle gives a rebuilt dict its items before its attributes.
        pos = self.__dict__.setdefault("_tupledict__pos", {})
        pos[args[0]] = len(pos)
        self.clean()

    def clear(self, *args, **kwargs):
        super(tupledict, self).clear(*args, **kwargs)
        self.clean()

    def pop(self, *args):
        result = super(tupledict, self).pop(*args)
        self.clean()
        return result

    def popitem(self, *args):
        result = super(tupledict, self).popitem(*args)
        self.clean()
        return result

    def update(self, *args):
        # An update that fails part-way has inserted some items already.
        try:
            return super(tupledict, self).update(*args)
        finally:
            self.clean()

    # Two more ways of the base to insert keys: they drop the key list like the others.

    def setdefault(self, *args):
        result = super(tupledict, self).setdefault(*args)
        self.clean()
        return result

    def __ior__(self, other):
        try:
            return super(tupledict, self).__ior__(other)
        finally:
            self.clean()
