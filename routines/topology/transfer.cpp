/*
 * Gives each model atom the mean position of the matching atoms in the aligned template residues,
 * or marks it undefined when no template offers one. transfer_xyz drives the run: it validates the
 * alignment, the templates and the model, then works through the residues one by one. With a
 * positive cutoff, resclust first narrows the templates to the largest cluster for that residue,
 * and transfer_reports records the choice; its files are opened before the loop and committed
 * after it. Without a cutoff, one group of all templates serves every residue. The last alignment
 * entry is the target, whose residue numbers must coincide with the model's.
 */
#include "topology/transfer.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/template_structures.h"
#include "clustering/wpgma.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/output_file.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "transfer_xyz";
constexpr const char *kReportNames[2] = {"nmemb.dat", "occupancy.dat"};

// A snapshot of what stands at a path. Device and inode change when another file is moved over the
// name, and the modification time changes when the same file is rewritten, so comparing all three
// catches both cases.
struct file_identity {
  bool exists = false;
  unsigned long long device = 0, inode = 0;
  long long mtime_ns = 0;
};

file_identity identify(const std::string &path) {
  file_identity id;
  struct stat st {};
  // Any stat failure, not just a missing file, is taken as "does not exist".
  if (stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  // Seconds and nanoseconds are joined into one number, so 5 s and 20 ns become 5000000020 and two
  // writes within the same second can still differ.
  id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

// The model residue's id for messages: residue number ":" segment id.
std::string residue_id(const model &mdl, int r) {
  std::string id(mdl.cd.resnum(r).trimmed());
  id += ":";
  // A residue numbered 12 in segment A gives "12:A"; when no chain is found, the id ends at the
  // colon, "12:".
  if (const int chain = chain_of_residue(mdl.seq, r); chain >= 1) id += mdl.seq.segid(chain).trimmed();
  return id;
}

// The template atom that offers model atom `name` in residue s of entry t.
int offered_atom(const alignment &aln, int t, int s, std::string_view name, bool last_model_residue) {
  const coordinates &tcd = aln.struc(t).cd;
  const int nres = aln.seq(t).nres;
  // A result of 0 means "no atom", so a residue number outside the template is handled like a
  // missing atom.
  if (s < 1 || s > nres) return 0;
  int a = find_atom_in_residue(tcd, nres, s, name);
  // The oxygen at a chain end may be called O or OT1. This line accepts OT1 for O when the
  // template residue is its last; the next accepts O for OT1 when the model residue is its last.
  // An exact name match wins over both.
  if (a == 0 && name == "O" && s == nres) a = find_atom_in_residue(tcd, nres, s, "OT1");
  if (a == 0 && name == "OT1" && last_model_residue) a = find_atom_in_residue(tcd, nres, s, "O");
  return a;
}

std::string trimmed_text(std::string_view text) {
  text = rtrim(text);
  const size_t first = text.find_first_not_of(' ');
  return std::string(first == std::string_view::npos ? std::string_view() : text.substr(first));
}

// Refuses a template from which no model atom could take coordinates: one
// whose residues are aligned to none of the target's, or whose aligned
// residues hold none of the atoms of the target residues they face (a
// nucleic-acid chain aligned to a protein, say). Returns the status.
int check_templates_offer_atoms(const alignment &aln, const model &mdl) {
  const int n = aln.nseq;
  const coordinates &cd = mdl.cd;
  const int nres = mdl.seq.nres;
  for (int t = 1; t < n; ++t) {
    int aligned = 0;
    bool offers = false;
    for (int r = 1; r <= nres && !offers; ++r) {
      const int p = aln.invaln(r, n);
      // The path is target residue r to alignment position p to the template residue in that
      // column; s is 0 for a gap or a position outside the alignment.
      const int s = p >= 1 && p <= aln.naln ? aln.ialn(p, t) : 0;
      if (s == 0) continue;
      ++aligned;
      const int last = res_last_atom(cd, nres, r);
      for (int a = cd.iatmr1(r); a <= last && !offers; ++a) {
        const int ta = offered_atom(aln, t, s, first_word(cd.atmnam(a).view()), r == nres);
        // A matching atom with an undefined x does not count, by the same test that transfer_xyz
        // applies when it averages.
        offers = ta != 0 && is_defined(aln.struc(t).cd.x(ta));
      }
    }
    // The scans above stop early only after an offer, so past this point `aligned` covers every
    // residue of the target and can be quoted in the message.
    if (offers) continue;
    const std::string code = trimmed_text(aln.alnseq(t).code.view());
    const std::string file = trimmed_text(aln.alnseq(t).atom_file.view());
    if (aligned == 0)
      report_errorf(kRoutine, ValueError,
                    "Template %s (atom file %s) has no residue aligned to a residue of the target %s: it would give "
                    "the model nothing; align it to the target or leave it out",
                    code.c_str(), file.c_str(), trimmed_text(aln.alnseq(n).code.view()).c_str());
    else
      report_errorf(kRoutine, ValueError,
                    "Template %s (atom file %s) gives the model no atoms: none of its %d residues aligned to the "
                    "target %s holds an atom of the target residue it faces (is it a protein chain?); leave it out",
                    code.c_str(), file.c_str(), aligned, trimmed_text(aln.alnseq(n).code.view()).c_str());
    // The first refused template ends the check, so later ones are not reported in the same run.
    return 1;
  }
  return 0;
}

}  // namespace

int nident_pair(const alignment &aln, int a, int b) {
  const sequence &sa = aln.seq(a), &sb = aln.seq(b);
  int same = 0;
  for (int p = 1; p <= aln.naln; ++p) {
    const int ra = aln.ialn(p, a), rb = aln.ialn(p, b);
    // Gaps and residue numbers beyond either sequence are skipped before the types are read.
    if (ra < 1 || rb < 1 || ra > sa.nres || rb > sb.nres) continue;
    if (sa.irestyp(ra) == sb.irestyp(rb)) ++same;
  }
  return same;
}

float best_template_seq_id(const alignment &aln) {
  const int n = aln.nseq;
  float best = 0.0f;
  for (int i = 1; i < n; ++i) {
    const int shorter = std::min(aln.seq(i).nres, aln.seq(n).nres);
    if (shorter <= 0) continue;
    // The percentage is relative to the shorter sequence: 30 identical positions between sequences
    // of 60 and 100 residues give 50.
    best = std::max(best, 100.0f * static_cast<float>(nident_pair(aln, n, i)) / static_cast<float>(shorter));
  }
  return best;
}

// ---- report files ----

int transfer_reports::open(std::string_view directory) {
  // Drops whatever an earlier open left behind, so the object can be used again.
  abandon();
  const std::string dir = file_expand(directory);
  for (int f = 0; f < 2; ++f) {
    report &rep = report_[f];
    rep.final_path = dir.empty() ? std::string(kReportNames[f]) : dir + "/" + kReportNames[f];
    // The identity is taken before any output is opened; commit() compares against it to notice a
    // file written in between.
    const file_identity id = identify(rep.final_path);
    rep.existed = id.exists;
    rep.device = id.device;
    rep.inode = id.inode;
    rep.mtime_ns = id.mtime_ns;
    // If the second report cannot be opened, the first is discarded too, so there are either two
    // open reports or none.
    if (output_open(rep.final_path, rep.final_path, kRoutine, rep.out) != 0) {
      abandon();
      return 1;
    }
    // Writing goes through rep.fh, opened below on the same path, so this descriptor is closed and
    // its number is not kept.
    close(rep.out.fd);
    rep.out.fd = -1;
    // Straight into the partial file, which commit() renames.
    if (file_openf(rep.fh, rep.out.path, "w", {.markers = false, .in_place = true}) != 0) {
      abandon();
      return 1;
    }
  }
  return 0;
}

void transfer_reports::residue(int r, int clusters, std::span<const int> members) {
  const int line[3] = {r, clusters, static_cast<int>(members.size())};
  write_fmt_intsf(report_[0].fh, "%5d", line);
  write_newlinef(report_[0].fh);
  for (int t : members) {
    const int pair[2] = {r, t};
    write_fmt_intsf(report_[1].fh, "%5d", pair);
    write_newlinef(report_[1].fh);
  }
}

int transfer_reports::commit() {
  int status = 0;
  // Both files are closed before either takes its final name, so a failed close leaves neither
  // report in place.
  for (report &rep : report_) file_closef(rep.fh, status);
  if (status != 0) {
    abandon();
    return 1;
  }
  for (report &rep : report_) {
    const file_identity now = identify(rep.final_path);
    // A file counts as rewritten if it appeared since open() or differs in device, inode or time.
    // One that has vanished does not count, as nothing would be overwritten.
    const bool rewritten =
        rep.out.partial && now.exists &&
        (!rep.existed || now.device != rep.device || now.inode != rep.inode || now.mtime_ns != rep.mtime_ns);
    if (rewritten) {
      // Kept under a name of its own, which no later run takes for a partial file.
      std::string kept;
      // A failure here does not stop the loop: the other report still gets its turn, and the
      // failure is returned at the end.
      if (output_commit_apart(rep.out, kept, kRoutine) != 0) {
        status = 1;
        continue;
      }
      report_warningf(kRoutine, "%s was written by another run meanwhile; this run's report is %s",
                      rep.final_path.c_str(), kept.c_str());
    } else if (output_commit(rep.out, rep.final_path, kRoutine) != 0) {
      status = 1;
    }
  }
  if (status != 0) abandon();
  return status;
}

void transfer_reports::abandon() {
  for (report &rep : report_) {
    // file_closef needs a status variable, but its outcome is not read, because the output is
    // being thrown away.
    int ignored = 1;
    file_closef(rep.fh, ignored);
    output_discard(rep.out);
  }
}

// ---- clustering ----

int resclust(const alignment &aln, int r, int m, float cutoff, bool rmsd, int &clusters, std::vector<int> &members) {
  clusters = 0;
  members.clear();
  const size_t mm = static_cast<size_t>(m) * static_cast<size_t>(m);
  std::vector<float> dista(mm, 0.0f);
  for (int i = 1; i <= m; ++i) {
    const coordinates &ci = aln.struc(i).cd;
    const int nres = aln.seq(i).nres;
    const int f = ci.iatmr1(r);
    const int k = res_atom_count(ci, nres, r);
    // The start and count come from template i and are applied to every template j as well, so all
    // m structures must list the same atoms in the same order. A residue without atoms gives empty
    // spans.
    const size_t from = static_cast<size_t>(f - 1), count = static_cast<size_t>(std::max(k, 0));
    const ConstXyz a(std::span<const float>(ci.x.data() + from, count),
                     std::span<const float>(ci.y.data() + from, count),
                     std::span<const float>(ci.z.data() + from, count));
    for (int j = i + 1; j <= m; ++j) {
      const coordinates &cj = aln.struc(j).cd;
      const ConstXyz b(std::span<const float>(cj.x.data() + from, count),
                       std::span<const float>(cj.y.data() + from, count),
                       std::span<const float>(cj.z.data() + from, count));
      const float d = rmsd ? rms_dev(a, b) : max_dev(a, b);
      // The matrix is kept symmetric with a zero diagonal. With m = 3, the pair (1, 3) fills
      // elements 2 and 6.
      dista[static_cast<size_t>((i - 1) * m + (j - 1))] = d;
      dista[static_cast<size_t>((j - 1) * m + (i - 1))] = d;
    }
  }
  // Joining m items into one tree takes m - 1 steps, each naming a pair; the extra elements keep
  // the arrays non-empty when m is 1.
  const size_t joins = static_cast<size_t>(std::max(m - 1, 0));
  std::vector<int> ipair2(2 * joins + 2, 0), nmemb(static_cast<size_t>(m), 0), imemb(mm, 0);
  std::vector<float> xlev(joins + 1, 0.0f), xsim(static_cast<size_t>(m), 0.0f);
  if (int status = cluster_wpgma(dista.data(), m, m, ipair2, xlev, xsim, "resclust"); status != 0) return status;
  clusters_at_cut(m, cutoff, clusters, nmemb, imemb, xlev, ipair2);
  // The members are 1-based template numbers, which transfer_xyz uses directly as alignment
  // entries.
  if (clusters > 0) members.assign(imemb.begin(), imemb.begin() + nmemb[0]);
  return 0;
}

// ---- the transfer ----

int transfer_xyz(float cutoff, std::string_view cluster_method, alignment &aln, model &mdl, const io_data &io,
                 libraries &libs, std::string_view report_dir) {
  if (int status = chk_aln_defined(aln, kRoutine); status != 0) return status;
  const int n = aln.nseq;
  if (n < 2) {
    wrtmsg(336, kRoutine);
    return 1;
  }
  // Set before the later checks, so the model keeps this value even if the transfer then fails.
  mdl.seq_id = best_template_seq_id(aln);
  if (int status = read_templates(aln, n - 1, io, libs); status != 0) return status;
  if (int status = require_structures(aln, n - 1, kRoutine); status != 0) return status;

  const bool clustering = cutoff > 0.0f;
  if (clustering)
    wrtmsg(505, kRoutine, {.R = {cutoff}});
  else
    wrtmsg(506, kRoutine);

  sequence &seq = mdl.seq;
  coordinates &cd = mdl.cd;
  const sequence &target = aln.seq(n);
  // The loop uses r for both the model and the target, so differing lengths are fatal, while
  // differing residue types are only reported.
  if (seq.nres != target.nres) {
    wrtmsg(507, kRoutine, {.I = {target.nres, seq.nres}});
    return 1;
  }
  for (int i = 1; i <= seq.nres; ++i)
    if (target.irestyp(i) != seq.irestyp(i)) wrtmsg(508, kRoutine, {.I = {i, target.irestyp(i), seq.irestyp(i)}});
  // Runs before any report is opened or coordinate changed, so a refusal leaves both untouched.
  if (int status = check_templates_offer_atoms(aln, mdl); status != 0) return status;

  std::vector<int> occupancy;
  transfer_reports reports;
  bool rmsd = false;
  if (clustering) {
    for (int t = 1; t < n; ++t) {
      const int tatm = aln.struc(t).cd.natm, tres = aln.seq(t).nres;
      // Clustering pairs atoms by index rather than by name, so each template must match the
      // model's atom and residue totals. A plain transfer has no such need.
      if (tatm != cd.natm || tres != seq.nres) {
        wrtmsg(337, kRoutine, {.I = {tatm, cd.natm, tres, seq.nres}});
        return 1;
      }
    }
    occupancy.assign(static_cast<size_t>(n), 0);
    optvar method;
    if (int status = read_optvar("RMSD MAXIMAL_DISTANCE", cluster_method, method, "CLUSTER_METHOD", false, false);
        status != 0)
      return status;
    rmsd = optvar_test(method, "RMSD");
    // From here on, an early return lets the destructor of `reports` remove the partial files.
    if (int status = reports.open(report_dir); status != 0) return status;
  }

  // Without clustering every template contributes to every residue.
  std::vector<int> group;
  for (int t = 1; t < n; ++t) group.push_back(t);
  int transferred = 0, undefined = 0;
  for (int r = 1; r <= seq.nres; ++r) {
    if (clustering) {
      int clusters = 0;
      if (int status = resclust(aln, r, n - 1, cutoff, rmsd, clusters, group); status != 0) return status;
      reports.residue(r, clusters, group);
      // Counts, for each template, the residues at which it belonged to the largest cluster.
      for (int t : group) ++occupancy[static_cast<size_t>(t - 1)];
    }
    const int first = cd.iatmr1(r);
    const int last = res_last_atom(cd, seq.nres, r);
    if (last < first) continue;
    const int p = aln.invaln(r, n);
    bool aligned = false;
    int here = 0;
    for (int a = first; a <= last; ++a) {
      const std::string name = first_word(cd.atmnam(a).view());
      double sx = 0.0, sy = 0.0, sz = 0.0, sb = 0.0, so = 0.0;
      int count = 0;
      for (int t : group) {
        const int s = p >= 1 && p <= aln.naln ? aln.ialn(p, t) : 0;
        if (s == 0) continue;
        aligned = true;
        const int ta = offered_atom(aln, t, s, name, r == seq.nres);
        if (ta == 0) continue;
        const coordinates &tcd = aln.struc(t).cd;
        // An undefined template atom offers nothing.
        if (!is_defined(tcd.x(ta))) continue;
        sx += tcd.x(ta);
        sy += tcd.y(ta);
        sz += tcd.z(ta);
        sb += tcd.biso(ta);
        so += tcd.occ(ta);
        ++count;
      }
      if (count >= 1) {
        // The divisor is the number of templates that contributed: x values of 1.0 and 2.0 plus
        // one undefined atom give 1.5.
        cd.x(a) = static_cast<float>(sx / count);
        cd.y(a) = static_cast<float>(sy / count);
        cd.z(a) = static_cast<float>(sz / count);
        cd.biso(a) = static_cast<float>(sb / count);
        cd.occ(a) = static_cast<float>(so / count);
        ++here;
        ++transferred;
      } else {
        cd.x(a) = cd.y(a) = cd.z(a) = kUndefined;
        cd.biso(a) = 0.0f;
        ++undefined;
      }
    }
    // Warns only if some template residue faced this one yet gave nothing; a residue facing only
    // gaps passes silently.
    if (aligned && here == 0) wrtmsg(404, kRoutine, {.S = {residue_id(mdl, r)}});
  }
  coordinates_mark_dirty(cd);

  if (clustering) {
    // The occupancy summary is logged only once both reports have been committed.
    if (int status = reports.commit(); status != 0) return status;
    logout_str("trfxyz___> The largest cluster occupancy:");
    for (int t = 1; t < n; ++t)
      logout_str("           Template -1, occupancy: " + i_str(t, 4) + i_str(occupancy[static_cast<size_t>(t - 1)], 6));
  }
  wrtmsg(511, kRoutine, {.I = {n - 1, transferred, undefined}});
  return 0;
}

}  // namespace kvl
