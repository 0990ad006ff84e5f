
CCP4 packed image, X: 0002, Y: 0002
‘È#