// Closed-form solutions of the linear zone-balance systems of the two condenser configurations.
//
// The state equations reduce the zone mass and energy balances to three linear rows in the unknown
// rates; these functions solve them term by term, with one common determinant D.  A zero determinant
// gives IEEE infinities or not-a-number, returned unchanged.
#pragma once

// Three zones, unknowns Pdot, h3dot, L3dot:
//   (a + b) Pdot + c h3dot - L3dot = r1 + r2
//   d Pdot + e h3dot               = r3
//   f Pdot + g h3dot - L3dot       = r4
// rates[0] = Pdot, rates[1] = h3dot, rates[2] = L3dot.
void solucion_sistema_modo1(double rates[3], double a, double b, double c, double d, double e, double f, double g,
                            double r1, double r2, double r3, double r4);

// Two zones, unknowns L1dot, Pdot, gammadot:
//   a Pdot + L1dot              = r1
//   b Pdot + c gammadot - L1dot = r2
//   d Pdot + e gammadot         = r3
// rates[0] = L1dot, rates[1] = Pdot, rates[2] = gammadot.
void solucion_sistema_modo2(double rates[3], double a, double b, double c, double d, double e, double r1, double r2,
                            double r3);
