// Coordinate transfer: the model's atoms take the coordinates of the atoms
// of the same name in the aligned residues of the template structures (the
// alignment's entries before the last, which is the model's sequence).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"
#include "runtime/output_file.h"

namespace kvl {

// Positions at which entries a and b (1-based) both have a residue of the
// same residue type.
int nident_pair(const alignment &aln, int a, int b);
// The highest percent identity of a template with the last entry (a pair
// with an entry without residues counts as 0).
float best_template_seq_id(const alignment &aln);

// The two report files of a clustering transfer, "nmemb.dat" and
// "occupancy.dat" in the report directory (the current directory when
// empty). They are written to partial files and take their names only
// when the run commits, so runs in one directory never write into
// each other's files; a report that another run wrote after this one
// started is not replaced: this run's copy keeps its own name, with a
// warning.
class transfer_reports {
 public:
  transfer_reports() = default;
  ~transfer_reports() { abandon(); }
  transfer_reports(const transfer_reports &) = delete;
  transfer_reports &operator=(const transfer_reports &) = delete;

  // Creates both partial files; returns the status.
  int open(std::string_view directory);
  // The lines of one residue: its index, cluster count and largest cluster
  // size, then one line per member of the largest cluster.
  void residue(int r, int clusters, std::span<const int> members);
  // Closes both files and gives them their names; returns the status.
  int commit();
  // Closes and removes the partial files.
  void abandon();
  // The names the reports have (or would have) after commit.
  const std::string &nmemb_path() const { return report_[0].final_path; }
  const std::string &occupancy_path() const { return report_[1].final_path; }

 private:
  struct report {
    std::string final_path;
    OutputFile out;  // the partial file written
    FileHandle *fh = nullptr;
    bool existed = false;  // the final name's file when the run started
    unsigned long long device = 0, inode = 0;
    long long mtime_ns = 0;
  };
  report report_[2];
};

// Clusters the templates' conformations of residue r (atoms paired by
// index); the largest cluster's members go to `members`. Returns the
// status.
int resclust(const alignment &aln, int r, int m, float cutoff, bool rmsd, int &clusters, std::vector<int> &members);

// The transfer; the clustering reports go to `report_dir`. Returns the
// status.
int transfer_xyz(float cutoff, std::string_view cluster_method, alignment &aln, model &mdl, const io_data &io,
                 libraries &libs, std::string_view report_dir = {});

}  // namespace kvl
