NAME general
ROWS
 N  OBJ
 L  c1
 G  c2
 L  ind1
COLUMNS
    x         OBJ       1
    x         c1        1
    x         ind1      1
    y         c1        1
    y         c2        1
    z         c2        1
    r         OBJ       0.5
    b         OBJ       0
RHS
    RHS1      c1        8
    RHS1      c2        1
    RHS1      ind1      3
BOUNDS
 UP BND1      x         10
 MI BND1      r
 BV BND1      b
INDICATORS
 IF ind1      b         1
GENCONS
 MAX mx
    r
    x
    y
    2
 NORM INF n
    r
    x
 PWL pw
    x  z
    0  1
    2  5
 POLY po
    Options  5  0.01  0.001  0.5
    x  z
    2  1
    0  -3
 LOGA la
    Options  0  0.01  0.001  -1
    x  z
    10
SCENARIOS 2
 NAME low
 COLUMNS
    x         OBJ       3
 RHS
    RHS1      c1        9
 BOUNDS
    LO BND1   y         -1
    UP BND1   y         1
 NAME high
 BOUNDS
    FR BND1   z
ENDATA
