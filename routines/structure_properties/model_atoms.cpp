#include "structure_properties/model_atoms.h"

#include <algorithm>

namespace kvl {

void append_pseudo_atoms(model &mdl) {
  coordinates &cd = mdl.cd;
  const pseudo_atoms &p = mdl.pseudo_atoms;
  const int npsd = std::max(p.npsd, 0);
  cd.natm2 = cd.natm + npsd;
  if (cd.natm2 > cd.maxatm) {
    cd.maxatm = cd.natm + npsd + 20;
    amaxmodel(mdl);
  }
  for (int i = 1; i <= npsd; ++i) {
    const int a = cd.natm + i;
    // The first defining atom may lie beyond a newly read model; its
    // residue is then unknown.
    int residue = 0;
    if (i <= p.ipsd.ubound() && p.ipsd.allocated()) {
      const int first = p.ipsd(i);
      if (first >= 1 && first <= p.nindpsd && first <= p.indpsd.ubound()) {
        const int atom = p.indpsd(first);
        if (atom >= 1 && atom <= cd.natm) residue = cd.iresatm(atom);
      }
    }
    cd.iresatm(a) = residue;
    cd.atmnam(a).assign("PSD ");
    cd.element(a).assign("X ");
    mdl.iatttyp(a) = 0;
  }
}

}  // namespace kvl
