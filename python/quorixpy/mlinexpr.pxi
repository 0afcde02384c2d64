# Matrix linear expressions.
