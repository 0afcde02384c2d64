# tupledict: a dict keyed by tuples, with pattern selection.
