# The optimization model.

import types
import gc
import itertools
import re
import dis
import numbers
try:
    from StringIO import StringIO as QRXStringIO
except ImportError:
    from io import StringIO as QRXStringIO


class Model(object):
    pass
