NAME free
OBJSENSE MIN
ROWS
 N obj
 L c1
 G c2
 E c3
COLUMNS
 x obj 1 c1 1
 x c2 1 c3 2
 y obj -1 c1 1
 y c3 -1
 z obj 0x3FF0000000000000 c2 1e-3
RHS
 rhs c1 10 c2 1
 rhs c3 0
BOUNDS
 UP bnd x 4
 LO bnd y -1
 FX bnd z 2
 PL bnd y
ENDATA
