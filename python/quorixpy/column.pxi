# Columns: the coefficient and constraint pairs of a variable.
