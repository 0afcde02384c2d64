# Batch optimization requests.

import sys


class Batch(object):
    pass
