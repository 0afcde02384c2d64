# Matrix quadratic expressions.
