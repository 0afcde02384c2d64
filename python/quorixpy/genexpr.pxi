# General expressions and the functions that build them.
