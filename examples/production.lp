\ A small production plan: chairs, tables and desks share a cutting machine, an
\ assembly line and a labour budget; the plan maximises the profit.
\ Optimal profit 13: 2 chairs and 1 desk.
Maximize
 profit: 5 chairs + 4 tables + 3 desks
Subject To
 cutting: 2 chairs + 3 tables + desks <= 5
 assembly: 4 chairs + tables + 2 desks <= 11
 labour: 3 chairs + 4 tables + 2 desks <= 8
End
