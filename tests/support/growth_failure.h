// The growth tables' driver: an export that grows a record or adds to it
// fails at each of its allocations in turn (array storage and operator
// new, from support/failing_new.cpp). It fails with a MemoryError and
// leaves its object as it was (counts, capacities, contents), no capacity
// claiming more than its arrays hold; the same call then succeeds. The
// state of a model, compared before and after, is model_state().
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel/kvl_log.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <utility>

#include "objects/array_field.h"
#include "objects/model.h"
#include "runtime/support/failing_new.h"
#include "support/log_capture.h"

namespace kvltest {

inline void add_count(std::string &s, const char *name, int64_t v) {
  s += std::string(name) + "=" + std::to_string(v) + " ";
}

// Capacities above what an array holds (an allocated dimension's extent).
template <class T, int R>
void within(std::string &s, const char *name, int64_t cap, const kvl::array_field<T, R> &a, int d = 1) {
  if (a.allocated() && cap > a.extent(d)) s += std::string("[") + name + " beyond its array] ";
}

template <class T>
void values(std::string &s, const char *name, const kvl::array_field<T, 1> &a, int64_t n) {
  s += std::string("\n") + name + ":";
  for (int64_t i = 1; i <= std::min(n, a.extent()); ++i) s += std::to_string(a(i)) + ",";
}

inline std::string model_state(const kvl::model &m) {
  std::string s;
  add_count(s, "natm", m.cd.natm);
  add_count(s, "natm2", m.cd.natm2);
  add_count(s, "maxatm", m.cd.maxatm);
  add_count(s, "nres", m.seq.nres);
  add_count(s, "maxres", m.seq.maxres);
  within(s, "maxatm", m.cd.maxatm, m.cd.x);
  within(s, "maxatm", m.cd.maxatm, m.charge);
  within(s, "maxatm", m.cd.maxatm, m.model_topology.natc);
  within(s, "maxres", m.seq.maxres, m.seq.irestyp);
  within(s, "maxres", m.seq.maxres, m.cd.iatmr1);
  values(s, "x", m.cd.x, m.cd.natm2);
  const kvl::pseudo_atoms &p = m.pseudo_atoms;
  add_count(s, "\nnpsd", p.npsd);
  add_count(s, "nindpsd", p.nindpsd);
  add_count(s, "maxpsd", p.maxpsd);
  add_count(s, "maxindpsd", p.maxindpsd);
  within(s, "maxpsd", p.maxpsd, p.iatpsd);
  within(s, "maxindpsd", p.maxindpsd, p.indpsd);
  values(s, "indpsd", p.indpsd, p.nindpsd);
  values(s, "ipstyp", p.ipstyp, p.npsd);
  const kvl::restraints &r = m.restraints;
  add_count(s, "\nncsr", r.ncsr);
  add_count(s, "npicked", r.npicked);
  add_count(s, "nitcsr", r.nitcsr);
  add_count(s, "npcsr", r.npcsr);
  add_count(s, "nindatm", r.nindatm);
  add_count(s, "narrays", r.narrays);
  add_count(s, "maxcsr", r.maxcsr);
  add_count(s, "maxitcsr", r.maxitcsr);
  add_count(s, "maxpcsr", r.maxpcsr);
  add_count(s, "maxindatm", r.maxindatm);
  add_count(s, "span", r.residue_span_range[0]);
  add_count(s, "to", r.residue_span_range[1]);
  within(s, "maxcsr", r.maxcsr, r.iatm);
  within(s, "maxcsr", r.maxcsr, r.indcsr);
  within(s, "maxitcsr", r.maxitcsr, r.itcsr);
  within(s, "maxpcsr", r.maxpcsr, r.pcsr);
  within(s, "maxindatm", r.maxindatm, r.indatm);
  values(s, "itcsr", r.itcsr, r.nitcsr);
  values(s, "indatm", r.indatm, r.nindatm);
  values(s, "pcsr", r.pcsr, r.npcsr);
  values(s, "ispec", r.ispec, r.ncsr);
  values(s, "indcsr", r.indcsr, r.npicked);
  add_count(s, "\nnexcl", r.nexcl);
  add_count(s, "maxexcl", r.maxexcl);
  within(s, "maxexcl", r.maxexcl, r.iexcl, 2);
  s += "\niexcl:";
  for (int k = 1; k <= std::min<int64_t>(r.nexcl, r.iexcl.allocated() ? r.iexcl.extent(2) : 0); ++k)
    s += std::to_string(r.iexcl(1, k)) + "-" + std::to_string(r.iexcl(2, k)) + ",";
  const kvl::symmetry &y = m.symmetry;
  add_count(s, "\nnatmsym", y.natmsym);
  add_count(s, "nsegsym", y.nsegsym);
  add_count(s, "maxatmsym", y.maxatmsym);
  add_count(s, "maxsegsym", y.maxsegsym);
  within(s, "maxatmsym", y.maxatmsym, y.iatsym1);
  within(s, "maxatmsym", y.maxatmsym, y.wghsym);
  within(s, "maxsegsym", y.maxsegsym, y.isegsym);
  values(s, "isegsym", y.isegsym, y.nsegsym);
  values(s, "iatsym1", y.iatsym1, y.natmsym);
  values(s, "iatsym2", y.iatsym2, y.natmsym);
  // Residues and segments, atoms and the model topology.
  const kvl::sequence &q = m.seq;
  add_count(s, "\nnseg", q.nseg);
  add_count(s, "maxseg", q.maxseg);
  within(s, "maxseg", q.maxseg, q.segid);
  within(s, "maxseg", q.maxseg, q.iress1);
  s += "\nsegments:";
  for (int g = 1; g <= std::min<int64_t>(q.nseg, q.segid.extent()); ++g)
    s +=
        std::string(q.segid(g).trimmed()) + ":" + std::to_string(q.iress1(g)) + "-" + std::to_string(q.iress2(g)) + ",";
  s += "\nresidues:";
  for (int r = 1; r <= std::min<int64_t>(q.nres, std::min(q.irestyp.extent(), m.cd.iatmr1.extent())); ++r)
    s += std::to_string(q.irestyp(r)) + "@" + std::to_string(m.cd.iatmr1(r)) + std::string(m.cd.resnum(r).trimmed()) +
         ",";
  s += "\natoms:";
  for (int a = 1; a <= std::min<int64_t>(m.cd.natm2, m.cd.atmnam.extent()); ++a)
    s += std::string(m.cd.atmnam(a).trimmed()) + "/" + std::to_string(m.cd.iresatm(a)) + "/" +
         std::to_string(m.iatttyp(a)) + "/" + std::to_string(m.charge(a)) + ",";
  const kvl::model_topology &t = m.model_topology;
  add_count(s, "\nnbnd", t.nbnd);
  add_count(s, "nang", t.nang);
  add_count(s, "ndih", t.ndih);
  add_count(s, "nimp", t.nimp);
  add_count(s, "maxbnd", t.maxbnd);
  add_count(s, "maxang", t.maxang);
  add_count(s, "maxdih", t.maxdih);
  add_count(s, "maximp", t.maximp);
  within(s, "maxbnd", t.maxbnd, t.iatb, 2);
  within(s, "maxang", t.maxang, t.iata, 2);
  within(s, "maxdih", t.maxdih, t.iatd, 2);
  within(s, "maximp", t.maximp, t.iati, 2);
  const std::pair<const kvl::array_field<int32_t, 2> *, int> lists[] = {
      {&t.iatb, t.nbnd}, {&t.iata, t.nang}, {&t.iatd, t.ndih}, {&t.iati, t.nimp}};
  for (const auto &[list, n] : lists) {
    s += "\nterms:";
    for (int k = 1; k <= std::min<int64_t>(n, list->extent(2)); ++k)
      for (int i = 1; i <= list->extent(1); ++i) s += std::to_string((*list)(i, k)) + (i < list->extent(1) ? "-" : ",");
  }
  values(s, "natc", t.natc, m.cd.natm);
  add_count(s, "\nnic", m.ic.count);
  s += "\nic:";
  for (int k = 1; k <= std::min<int64_t>(m.ic.count, m.ic.capacity()); ++k)
    for (int i = 0; i < 4; ++i) s += std::to_string(m.ic.get(k).iatm[i]) + (i < 3 ? "-" : ",");
  add_count(s, "\nnss", m.nss);
  add_count(s, "maxss", m.maxss);
  within(s, "maxss", m.maxss, m.iss, 2);
  s += "\nss:";
  for (int k = 1; k <= std::min<int64_t>(m.nss, m.iss.extent(2)); ++k)
    s += std::to_string(m.iss(1, k)) + "-" + std::to_string(m.iss(2, k)) + ",";
  s += "\ndihedral atoms:";
  for (int r = 1; r <= std::min<int64_t>(q.nres, m.idihres.extent(3)); ++r)
    for (int k = 1; k <= kvl::kDihedralTypes; ++k) s += std::to_string(m.idihres(1, k, r)) + ",";
  return s;
}

// One export on objects made for each try: `call` returns whether it
// succeeded, `state` describes the object it changes. A grow keeps its
// capacities too; an append may keep a capacity it raised (never beyond
// its arrays) when a later step fails.
struct growth {
  const char *name;
  bool grows;
  std::function<void()> prepare;
  std::function<bool()> call;
  std::function<std::string()> state;
};

// A status-less export succeeded when it left no last error.
inline bool no_error() {
  GError *e = kvl_error_get();
  if (!e) return true;
  g_error_free(e);
  return false;
}

// The state without the capacities.
inline std::string contents(const std::string &state) {
  return std::regex_replace(state, std::regex(R"(max\w+=\d+ )"), "");
}

// Fails allocation `n` of the kind asked for; true while that failure was
// reached.
inline bool growth_fails_at(const growth &g, bool arrays, int n, const LogCapture &cap) {
  SCOPED_TRACE(std::string(g.name) + (arrays ? ": array allocation " : ": allocation ") + std::to_string(n));
  g.prepare();
  const std::string before = g.state();
  kvl_error_clear();
  if (arrays)
    kvl::testing::fail_allocation_after(n - 1);
  else
    t_countdown = n;
  const bool done = g.call();
  const bool reached = arrays ? !kvl::testing::allocation_failure_pending() : t_countdown == 0;
  t_countdown = 0;
  kvl::testing::fail_allocation_after(-1);
  if (!reached) {
    EXPECT_TRUE(done) << cap.text();
    return false;
  }
  EXPECT_FALSE(done);
  if (g.grows)
    EXPECT_EQ(g.state(), before);
  else
    EXPECT_EQ(contents(g.state()), contents(before));
  GError *e = kvl_error_get();
  EXPECT_NE(e, nullptr);
  if (e) {
    EXPECT_EQ(e->code, KVL_ERR_MEMORY) << e->message;
    g_error_free(e);
  }
  // The object takes the same call once memory is back.
  kvl_error_clear();
  EXPECT_TRUE(g.call()) << cap.text();
  return true;
}

// Every allocation of the export in turn, of both kinds (at most `limit`
// of each).
inline void expect_all_or_none(const growth &g, const LogCapture &cap, int limit = 2000) {
  int failures = 0;
  for (const bool arrays : {true, false})
    for (int n = 1; n < limit && growth_fails_at(g, arrays, n, cap); ++n) ++failures;
  EXPECT_GT(failures, 0) << g.name << " allocates";
}

}  // namespace kvltest
