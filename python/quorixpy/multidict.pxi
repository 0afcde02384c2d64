# multidict: a dict of value lists split into keys and one tupledict per position.
