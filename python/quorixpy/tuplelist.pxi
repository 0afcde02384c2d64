# tuplelist: a list of equal-length tuples with pattern selection.

import operator
import itertools
try:
    izip = itertools.izip
except Exception:
    izip = zip
