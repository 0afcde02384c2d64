# multidict: a dict of value lists split into keys and one tupledict per position.


def multidict(data):
    """
    ROUTINE:
      multidict(data)

    PURPOSE:
      Splits a dict whose values are lists of equal length into the list of its keys
      and one tupledict per value position: the i-th maps each key to the i-th item
      of its list. When the values cannot be split position by position (scalars, for
      instance), the result is the keys and one tupledict of the data as it is.

    ARGUMENTS:
      data: a dict mapping each key to a list of values.

    RETURN VALUE:
      A list: the keys (a tuplelist), then the tupledicts.

    EXAMPLE:
      keys, cost, capacity = multidict({'a': [1, 10], 'b': [2, 20]})
      # keys: ['a', 'b']; cost: {'a': 1, 'b': 2}; capacity: {'a': 10, 'b': 20}
    """
    d = tupledict(data)
    keys = d.keys()
    result = [keys]
    try:
        split = [tupledict(zip(keys, column)) for column in zip(*d.values())]
    except TypeError:
        result.append(d)
    else:
        result.extend(split)
    return result
