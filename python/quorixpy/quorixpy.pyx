# cython: language_level=3
# distutils: language = c++
"""Python interface of the Quorix optimization library."""

include "extern.pxi"
include "quorix.pxi"
