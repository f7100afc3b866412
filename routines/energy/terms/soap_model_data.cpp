/*
 * Derives per-model lookup tables for the SOAP terms and decides from them which atom pairs count.
 * Atom classes, tuples and bond data are stored in the model under the address of their class
 * group or potential, and are rebuilt when the sequence stamp, coordinate stamp or atom count has
 * changed. Bond data joins per-residue-type graphs with a node number per atom; soap_bond_data_get
 * must run before its result goes to soap_bond_separation or soap_pair_allowed. Residues and atoms
 * are 1-based except in the stored bridges.
 */
#include "energy/terms/soap_model_data.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "model_queries/model_accessors.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace {

soap_model_stamps stamps_of(const model &mdl) { return {mdl.seq.stamp, mdl.cd.stamp, mdl.cd.natm}; }
bool current(const soap_model_stamps &s, const model &mdl) {
  return s.seq == mdl.seq.stamp && s.cd == mdl.cd.stamp && s.natm == mdl.cd.natm;
}

// The entry of type T under the key, made when absent.
template <class T>
T &entry(model &mdl, const void *key) {
  if (!mdl.data.exists()) mdl.data.create();
  // The cast is unchecked, so one key must serve one type T.
  if (void *p = mdl.data.get(key)) return *static_cast<T *>(p);
  auto *e = new T;
  mdl.data.set(key, e, [](void *d) { delete static_cast<T *>(d); });
  return *e;
}

int residue_of(const model &mdl, int atom) {
  const int r = mdl.cd.iresatm(atom);
  return r >= 1 && r <= mdl.seq.nres ? r : 0;
}
int restype_of(const model &mdl, int atom) {
  const int r = residue_of(mdl, atom);
  return r > 0 ? mdl.seq.irestyp(r) : 0;
}
std::string atom_name(const model &mdl, int atom) { return std::string(rtrim(mdl.cd.atmnam(atom).view())); }
bool matches(const std::string &pattern, std::string_view name) { return pattern == "*" || pattern == name; }
int last_atom(const model &mdl, int r) { return r < mdl.seq.nres ? mdl.cd.iatmr1(r + 1) - 1 : mdl.cd.natm; }

// Separation without the disulfide paths; atoms 1-based.
int direct_separation(const model &mdl, const soap_bond_data &bd, int i, int j) {
  // Atoms are numbered residue by residue, so ordering them also orders ri and rj, which
  // same_chain and the sum at the end rely on.
  if (i > j) std::swap(i, j);
  const int ri = residue_of(mdl, i), rj = residue_of(mdl, j);
  const int ni = bd.node[static_cast<size_t>(i - 1)], nj = bd.node[static_cast<size_t>(j - 1)];
  // A node number exists only for residue types that have a graph, so this test also guards the
  // graph indices below.
  if (ri == 0 || rj == 0 || ni < 0 || nj < 0 || !same_chain(mdl.seq, ri, rj)) return -1;
  const soap_bond_graph &gi = bd.graphs[static_cast<size_t>(mdl.seq.irestyp(ri) - 1)];
  if (ri == rj) return gi.distance(ni, nj);
  const soap_bond_graph &gj = bd.graphs[static_cast<size_t>(mdl.seq.irestyp(rj) - 1)];
  const int e = gi.distance(1, ni), f = gj.distance(0, nj);
  if (e < 0 || f < 0) return -1;
  // Bonds from the first atom to its C, then along the backbone, then from N to the second atom.
  // Neighbouring residues add 1 for the C-N bond and each residue between adds 3. From CA of
  // residue 5 to CA of residue 7 this is 1 + 1 + 3 * 2 - 2 = 6.
  return e + f + 3 * (rj - ri) - 2;
}

}  // namespace

// Needs r1 <= r2, as only the end of r1's chain is checked; a residue without a chain gives false.
bool same_chain(const sequence &seq, int r1, int r2) {
  const int c = sequence_chain_for_res(seq, r1);
  return c >= 1 && r2 <= seq.iress2(c);
}

// Class numbers start at 1 and 0 means unclassified. The first class with a matching entry wins,
// so class order matters. An atom without a residue type is matched by atom name alone.
const soap_atom_class_data &soap_model_atom_classes(model &mdl, const soap_class_group &g, const libraries &libs) {
  auto &d = entry<soap_atom_class_data>(mdl, &g);
  if (current(d.stamps, mdl)) return d;
  const int n = mdl.cd.natm;
  d.cls.assign(static_cast<size_t>(std::max(n, 0)), 0);
  for (int a = 1; a <= n; ++a) {
    const int t = restype_of(mdl, a);
    const std::string res = t > 0 ? std::string(rtrim(get_chmres(libs, t))) : std::string("*");
    const std::string atm = atom_name(mdl, a);
    int found = 0;
    for (size_t c = 0; c < g.classes.size() && found == 0; ++c)
      for (const auto &e : g.classes[c].entries)
        if ((t == 0 || matches(e[0], res)) && matches(e[1], atm)) {
          found = static_cast<int>(c) + 1;
          break;
        }
    d.cls[static_cast<size_t>(a - 1)] = found;
    const bool hetero = t > 0 && t <= libs.hetatm.ubound() && libs.hetatm(t);
    if (found == 0 && !hetero && !is_hydrogen_atom(atm, ""))
      report_warningf("iatmcls", "Model atom not classified: %s:%s", res.c_str(), atm.c_str());
  }
  d.stamps = stamps_of(mdl);
  return d;
}

// Tuples are stored atom by atom, and run_end holds the total reached after each atom. With 2, 0
// and 1 tuples the ends are 2, 2, 3, so the third atom owns index 2 only. Class numbers are
// 0-based here, and an atom can enter under several classes.
const soap_tuple_data &soap_od_model_tuples(model &mdl, const soap_od_potential &p, const libraries &libs) {
  auto &d = entry<soap_tuple_data>(mdl, &p);
  if (current(d.stamps, mdl)) return d;
  d.tuples.clear();
  d.run_end.assign(static_cast<size_t>(std::max(mdl.cd.natm, 0)), 0);
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    const int t = mdl.seq.irestyp(r);
    const std::string res = t > 0 ? std::string(rtrim(get_chmres(libs, t))) : std::string();
    for (int a = mdl.cd.iatmr1(r); a <= last_atom(mdl, r); ++a) {
      const std::string atm = atom_name(mdl, a);
      for (size_t c = 0; c < p.tuples.classes.size(); ++c)
        for (const auto &e : p.tuples.classes[c].entries)
          if (matches(e[0], res) && e[1] == atm)
            if (const int b = residue_atom_index(mdl.cd, mdl.seq, r, e[2]); b > 0)
              d.tuples.emplace_back(b, static_cast<int>(c));
      if (a >= 1 && a <= mdl.cd.natm) d.run_end[static_cast<size_t>(a - 1)] = static_cast<int>(d.tuples.size());
    }
  }
  d.stamps = stamps_of(mdl);
  return d;
}

std::vector<soap_bond_graph> soap_bond_graphs(const soap_class_group &g, const libraries &libs) {
  std::vector<soap_bond_graph> graphs(kSoapGraphTypes);
  for (int t = 1; t <= kSoapGraphTypes; ++t) {
    soap_bond_graph &gr = graphs[static_cast<size_t>(t - 1)];
    // N and C get fixed numbers, which direct_separation uses as the residue's two ends, even for
    // a type without bonds.
    gr.nodes = {{"N", 0}, {"C", 1}};
    std::vector<std::pair<int, int>> bonds;
    if (t <= libs.nrestyp) {
      const std::string res(rtrim(get_chmres(libs, t)));
      auto node = [&](const std::string &name) {
        // A new name takes the next free number; a known name keeps its own.
        auto [it, added] = gr.nodes.emplace(name, gr.size());
        return it->second;
      };
      for (const auto &cls : g.classes)
        for (const auto &e : cls.entries) {
          // Names with + or - stay out of the graph, as direct_separation counts the steps between
          // residues itself.
          if (e[0] != res || e[1].empty() || e[2].empty() || e[1][0] == '+' || e[1][0] == '-' || e[2][0] == '+' ||
              e[2][0] == '-')
            continue;
          const int a = node(e[1]);
          bonds.emplace_back(a, node(e[2]));
        }
    }
    // Read after the bonds are collected, because node() may have added atoms.
    const int n = gr.size();
    std::vector<std::vector<int>> adj(static_cast<size_t>(n));
    for (auto [a, b] : bonds) {
      adj[static_cast<size_t>(a)].push_back(b);
      adj[static_cast<size_t>(b)].push_back(a);
    }
    // Shortest paths in bonds, breadth first from every node.
    gr.dist.assign(static_cast<size_t>(n * n), -1);
    for (int s = 0; s < n; ++s) {
      int *row = gr.dist.data() + static_cast<size_t>(s * n);
      row[s] = 0;
      std::deque<int> queue{s};
      while (!queue.empty()) {
        const int u = queue.front();
        queue.pop_front();
        for (int v : adj[static_cast<size_t>(u)])
          if (row[v] < 0) {
            // -1 marks a node not yet visited; it remains for nodes that cannot be reached and so
            // comes to mean "not connected".
            row[v] = row[u] + 1;
            queue.push_back(v);
          }
      }
    }
  }
  return graphs;
}

// The graphs do not depend on the model's atoms, so they are built once, ahead of the stamp test;
// nodes and bridges are renewed with the model.
const soap_bond_data &soap_bond_data_get(model &mdl, const soap_class_group &g, const libraries &libs) {
  auto &d = entry<soap_bond_data>(mdl, &g);
  if (g.bond_filter() && !d.graphs_built) {
    d.graphs = soap_bond_graphs(g, libs);
    d.graphs_built = true;
  }
  if (current(d.stamps, mdl)) return d;
  const int n = mdl.cd.natm;
  d.node.assign(static_cast<size_t>(std::max(n, 0)), -1);
  d.bridges.clear();
  if (g.bond_filter()) {
    for (int a = 1; a <= n; ++a) {
      const int t = restype_of(mdl, a);
      if (t < 1 || t > kSoapGraphTypes) continue;
      const auto &nodes = d.graphs[static_cast<size_t>(t - 1)].nodes;
      if (auto it = nodes.find(atom_name(mdl, a)); it != nodes.end()) d.node[static_cast<size_t>(a - 1)] = it->second;
    }
    if (g.disulfide) {
      const int cys = restyp_from_chmnam(libs, "CYS");
      std::vector<std::pair<int, int>> sg;  // (atom, residue)
      for (int r = 1; r <= mdl.seq.nres && cys > 0; ++r)
        if (mdl.seq.irestyp(r) == cys)
          if (const int a = residue_atom_index(mdl.cd, mdl.seq, r, "SG"); a > 0) sg.emplace_back(a, r);
      for (size_t x = 0; x < sg.size(); ++x)
        for (size_t y = x + 1; y < sg.size(); ++y) {
          const int a = sg[x].first, b = sg[y].first;
          const float dx = mdl.cd.x(a) - mdl.cd.x(b), dy = mdl.cd.y(a) - mdl.cd.y(b), dz = mdl.cd.z(a) - mdl.cd.z(b);
          // Squared distance: sulfurs 2.5 or more apart form no bridge.
          if (dx * dx + dy * dy + dz * dz >= 6.25f) continue;
          d.bridges.push_back({a - 1, b - 1, sg[x].second - 1, sg[y].second - 1});
          lognote_str("Disulfide bridge detected between residues " + std::to_string(sg[x].second - 1) + " and " +
                      std::to_string(sg[y].second - 1));
        }
    }
  }
  d.stamps = stamps_of(mdl);
  return d;
}

// Returns the shortest path, direct or through one bridge, or -1 if there is none. Atoms in
// different chains can thus be connected by a bridge alone.
int soap_bond_separation(const model &mdl, const soap_class_group &g, const soap_bond_data &bd, int i, int j) {
  if (i > j) std::swap(i, j);
  int best = direct_separation(mdl, bd, i, j);
  if (!g.disulfide || bd.bridges.empty()) return best;
  const int ri = residue_of(mdl, i) - 1, rj = residue_of(mdl, j) - 1;
  // A path through a bridge counts only when both of its parts are connected.
  auto consider = [&](int to_bridge, int from_bridge) {
    const int p1 = direct_separation(mdl, bd, i, to_bridge), p2 = direct_separation(mdl, bd, from_bridge, j);
    if (p1 < 0 || p2 < 0) return;
    // The 1 is the bond between the sulfurs: from CB to CB across a bridge gives 1 + 1 + 1 = 3.
    const int v = p1 + p2 + 1;
    if (best < 0 || v < best) best = v;
  };
  for (const soap_bridge &b : bd.bridges) {
    // Only bridges close in sequence are tried, in both directions. For a bridge 10-40, atoms in
    // residues 11 and 38 are 1 + 2 = 3 away and still qualify.
    if (std::abs(b.res1 - ri) + std::abs(b.res2 - rj) <= 3) consider(b.atom1 + 1, b.atom2 + 1);
    if (std::abs(b.res2 - ri) + std::abs(b.res1 - rj) <= 3) consider(b.atom2 + 1, b.atom1 + 1);
  }
  return best;
}

bool soap_pair_allowed(const model &mdl, const soap_class_group &g, const soap_bond_data *bd, int i, int j) {
  if (g.intra_chain_only || g.inter_chain_only) {
    // An atom without a residue counts as being in another chain, so it fails the intra-chain test
    // and passes the inter-chain one.
    const int ri = residue_of(mdl, std::min(i, j)), rj = residue_of(mdl, std::max(i, j));
    const bool s = ri > 0 && rj > 0 && same_chain(mdl.seq, ri, rj);
    if (g.intra_chain_only && !s) return false;
    if (g.inter_chain_only && s) return false;
  }
  if (g.bond_filter() && bd) {
    const int r = soap_bond_separation(mdl, g, *bd, i, j);
    const int lo = g.bond_span_range[0], hi = g.bond_span_range[1];
    // A negative upper limit means none, and unconnected pairs (-1) then pass: with limits 4 and
    // -1, a separation of 3 is refused while 9 and -1 are allowed.
    if (hi >= 0) {
      if (r < lo || r > hi) return false;
    } else if (r != -1 && r < lo) {
      return false;
    }
  }
  return true;
}

}  // namespace kvl
