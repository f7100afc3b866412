>P1;1abc
structureX:1abc:FIRST:A:LAST:A:first protein:human:2.10:0.19
ACDEFGHIKL*

>P1;seq2
sequence:seq2:::::::-1.00:-1.00
MKV
WY*

>P1;seq3
sequence:seq3:::::::-1.00:-1.00
GGGGGS*

>P1;2xyz
structureN:2xyz:FIRST:B:LAST:B:second:mouse:1.50:0.20
PQRST*

>P1;seq5
sequence:seq5:::::::-1.00:-1.00
AAAA*
