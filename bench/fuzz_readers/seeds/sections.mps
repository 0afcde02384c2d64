* every section the reader knows, fixed columns
NAME          SECTIONS
OBJSENSE
    MAX
ROWS
 N  cost
 L  lim 1
 G  low
 E  eq
LAZYCONS 2
 L  lazy
USERCUTS
 G  cut
COLUMNS
    MARKER                 'MARKER'                 'INTORG'
    x 1       cost         1.5         lim 1        2.
    x 1       low          1.
    MARKER                 'MARKER'                 'INTEND'
    y         cost        -3.          eq           1.5
    y         lazy         1.          cut          1.
 S1 SOS       'MARKER'     'SOSORG'
    s1        lim 1        1.
    s2        lim 1        1.
 S1 SOS       'MARKER'     'SOSEND'
    z
RHS
    RHS       lim 1        4.          cost        -7.
    RHS       eq           2.          lazy         9.
RANGES
    RNG       lim 1        3.          low         -2.
    RNG       eq           5.
BOUNDS
 UP BND       x 1          8.
 LI BND       y            1.
 FR BND       z
 SC BND       s1           4.
 BV BND       s2
 MI BND       y
ENDATA
