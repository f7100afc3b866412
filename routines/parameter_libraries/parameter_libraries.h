// The four data libraries read at every library start into process-wide
// tables: model parameters (KVLPRM_LIB), atom equivalences (ATMEQV_LIB),
// feature names (FEATS_LIB) and the MDT file list (MDT_LIB).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_vector.h"

namespace kvl {

// Limits of the model-parameter library.
inline constexpr int kMaxAmod = 8;  // entries (MAXAMOD)
inline constexpr int kMaxNx = 10;   // first integer (MAXNX)
inline constexpr int kMaxNa = 50;   // values per entry (MAXNA)
// Limits of the MDT file list.
inline constexpr int kMaxMdtFiles = 10;  // MAX_MDTFILES
inline constexpr size_t kMdtNameLength = 600;

struct model_parameter_entry {
  int na = 0;                 // number of predictors
  int nx = 0;                 // number of values
  std::vector<float> values;  // nx values
};
std::vector<model_parameter_entry> &model_parameters();

struct feature_names {
  int built_in_forms = 0;
  int built_in_features = 0;
  int physical_types = 0;
  std::vector<std::string> csrnam;  // 40 characters at most, trailing blanks cut
};
feature_names &feature_name_table();

struct mdt_file_entry {
  std::string table;
  std::string bins;
};
std::vector<mdt_file_entry> &mdt_files();

// Largest number of dimensions of any restraint so far (2 at start-up).
int &largest_restraint_dimensions();
// The run-wide flag that restraint making and the property writer pass on.
int &restraint_pass_flag();
// The process-wide name list of the topology reader and writer.
StringVector &global_name_list();
StringVector &global_name_list_new();

// Each reader returns the status: 0 success, 1 after a reported error.
// Tables are replaced only by a successful read.
int rdamod(std::string_view path);
int rdatmeqv(std::string_view path);
int rdfeats(std::string_view path);
int rdmdtfil(std::string_view path);

// The start-up loading of the four libraries from the libs.lib paths.
int load_default_libs();

}  // namespace kvl
