#pragma once
// Conversion of convex quadratic constraints into second-order cones: every quadratic
// constraint becomes one cone head^2 >= sum of members^2 with head >= 0, head and
// members being variables (old ones, or new ones tied to old ones by linear rows).
// Convex cores that are not plain squares are factored and each factor column becomes
// a member; squares, negative squares, products of known sign and linear parts give
// the head; the ratio form x + f y - f x y = 0 becomes a cone of three new variables.
struct SolverModel;
struct WorkMeter;

// The ratio test on one quadratic constraint (two linear terms x + f y and one product
// -f x y, right-hand side 0): 1 when the form holds; 0 when the constraint does not
// have the shape; -1 when it has the shape but not the form. May swap the two linear
// terms (indices and coefficients) so that the coefficient 1 comes first.
int qcpconvert_match_ratio_form(int nlin, int* lind, double* lval, int nquad, const int* qfirst, const int* qsecond,
                                const double* qval, const double* lb, double rhs, const double* ub);

// Splits the terms of one matrix into a core (left at the front) and separable squares
// (moved behind it; *neg_pos is the position of the one negative square, -1 none).
// marker: one zero int per variable, zero again on return; use_count: raised for
// each separable square. *three_terms is set for a product with two squares whose
// squares were made separable. 0 when the terms can form a cone, 1 when not.
int qcpconvert_split_cone_terms(int count, int* first, int* second, double* coef, int* marker, int* use_count,
                                int* core, int* neg_pos, int* three_terms);

// The sign test of the product term coef[k] x_first x_second: 1 when the sign of its
// cone head cannot be fixed from the bounds, else 0; with apply set the bound of the
// other variable that fixes it is tightened in place.
int qcpconvert_product_sign_bounds(int k, const int* second, const int* first, const double* coef, double* lb,
                                   double* ub, int apply);

// Converts the quadratic constraints of model after testing them all: mode 1 writes
// each back as a quadratic constraint in cone shape and sets the cone-form flag; mode 0
// (a continuous model) stores the cone lists in the model data in their place, a
// convex quadratic objective first moved into a constraint x'Qx - t <= 0 with a new
// free variable t as its objective. *added (may be NULL) receives the
// number of variables added. 0, 10001, 10020 (a part not convex or not a cone), 10021
// (a quadratic equality), 3 (a constraint that cannot hold), a limit status of a
// convexity test (9, 11, 16), or a model call's error.
[[nodiscard]] int qcpconvert_convert_model(SolverModel* model, int mode, WorkMeter* meter, int* added);

// The conversion of the user model's presolved model (model->Presolved). On failure the
// presolved model stays with its owner, the presolve driver, which frees it.
[[nodiscard]] int qcpconvert_to_cones(SolverModel* model, int mode, WorkMeter* meter);
