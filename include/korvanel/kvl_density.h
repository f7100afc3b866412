/* Experimental data: electron-density maps and small-angle X-ray scattering
 * (SAXS) data sets, with their new and free exports.
 *
 * Both are created by their new export after kvl_start and released by their
 * free export, exactly once. Energy data may refer to them (see
 * kvl_energy.h) without owning them; freeing a density or a SAXS data set
 * removes it from every energy data that still refers to it. A NULL object
 * is ignored by free.
 */
#ifndef KORVANEL_KVL_DENSITY_H
#define KORVANEL_KVL_DENSITY_H

#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

typedef struct kvl_density {
  float resolution;
  float voxel_size;   /* 0: taken from the map file */
  int32_t nx, ny, nz; /* grid size, 0 until a map is read */
  float origin[3];
  float map_sum_sq;     /* sum of squares of the grid values */
  int32_t filter_type;  /* 0 NONE .. 4 LAPLACIAN */
  int32_t density_type; /* 1 SPHERE .. 5 TRACE; 0 until a map is read */
  float score;
  double ccf_norm;
  double sigma_factor;     /* FWHM to standard deviation: 0.4246609f widened */
  int32_t ccf_type;        /* 1 CCF, 2 LCCF; 0 until a map is read */
  void *owner;             /* stored, never read by the library */
  kvl_array filter_values; /* float (2), absent until a map is read */
  kvl_array grid;          /* float (nz, ny, nx), absent until a map is read */
  struct kvl_density *newer, *older;
} kvl_density;

typedef struct kvl_saxsdata {
  int32_t ns;       /* s points in use */
  int32_t maxns;    /* capacity of the per-s arrays */
  int32_t natomtyp; /* form-factor atom types */
  int32_t reserved_count;
  double s_max, s_min, ds, s_low, s_hi, s_hybrid;
  double norm_exp; /* integral of the experimental profile */
  double scale, offset, rolloff_a, rolloff_b, chi;
  double rho_solv; /* solvent electrons per cubic angstrom */
  double dr, dr_exp;
  int32_t nr_exp;  /* capacity of the experimental P(r) arrays */
  int32_t nlookup; /* capacity of the lookup tables */
  double lookup_step;
  kvl_array atmindx;           /* int, absent until set-up */
  kvl_array s, w_s, intensity; /* double (maxns) */
  kvl_array p_r;               /* double (nr) */
  kvl_array formfactor;        /* double (maxns, natomtyp) */
  kvl_array isaxsatm;          /* int (nsaxsatm) */
  int32_t nsaxsatm;
  int32_t nr;                                    /* capacity of p_r */
  kvl_array int_exp, sigma_exp;                  /* double (maxns) */
  kvl_array p_r_exp, r_exp, p_r_sig, p_r_resamp; /* double (nr_exp) */
  /* Logicals. */
  int32_t use_lookup, use_offset, use_rolloff, use_conv, mixflag, smooth_pr;
  int32_t reserved_flag;             /* a profile was read since the last set-up */
  kvl_array sinc_lookup, cos_lookup; /* double (nlookup) */
  struct kvl_saxsdata *newer, *older;
  /* Blank-padded texts of 600 characters. */
  char space_word[600];
  char spaceflag[600]; /* "reciprocal" or "real" */
  char represtyp[600]; /* "CA", "allh" or "heav"; blank until set-up */
  char wswitch[600];   /* "unity", "sq" or "hybrid" */
  char formfactor_file[600];
  float map_sum_sq;
} kvl_saxsdata;

KVL_API kvl_density *kvl_density_new(void *owner);
KVL_API void kvl_density_free(kvl_density *den);

/* Reads an XPLOR or MRC/CCP4 map from an open file into the density with its
 * settings: format "XPLOR", "MRC" or "CCP4"; em_map_size 0 (any grid) or the
 * required edge of a cubic grid; filter "NONE", "THRESHOLD", "THRESHOLD2",
 * "SQUARE" or "LAPLACIAN" with its two thresholds; voxel_size 0 takes the
 * file's; density type "SPHERE", "GAUSS", "HYBRID", "GAUSS_NORM" or "TRACE";
 * the origin (model-space position of the first grid point), replaced by an
 * MRC file's when read_origin is non-zero or the two agree within 0.01;
 * score "CCF" or "LCCF". MRC headers are checked (mode 0 or 2, positive grid
 * sizes, symmetry records and values inside the file) before anything is
 * allocated from them. No file is written. */
KVL_API void kvl_density_read(kvl_density *den, kvl_file *fh, const char *format, int em_map_size,
                              const char *filter_type, float voxel_size, float resolution, const float filter_values[2],
                              const char *density_type, float origin_x, float origin_y, float origin_z, int read_origin,
                              const char *ccf_func_type, int *status);
/* Writes the density's grid to "<base>.<format>" (format "XPLOR", "MRC" or
 * "CCP4", the suffix in the caller's case); an existing file is replaced
 * with a warning. MRC maps carry voxel size and origin; XPLOR maps record
 * the grid counts as cell lengths (voxel 1) and no origin. */
KVL_API void kvl_density_write(const kvl_density *den, const char *format, const char *base, int *status);
/* The density score of the model's atoms times the model's schedule factor
 * of physical type 37 (positive for a good fit); the model's gradient arrays
 * receive the gradient of minus that score. The work state is prepared for
 * all atoms of the model unless an energy evaluation prepared it for this
 * model and density. On failure (reported) the score is 0. */
KVL_API void kvl_density_forces(kvl_density *den, kvl_model *mdl, float *score);

/* Docks the component files (ncomponents records of record_length
   characters, each with its segment count) into the cubic map: START_TYPE
   CENTER, ENTIRE or SPECIFIC; TRANSLATE_TYPE NONE, RANDOM or EXHAUSTIVE;
   DOCK_ORDER INPUT or SIZE. Writes the output file, a result file
   "bestCC_<tag>" per component, start and pose files and model maps in the
   map format into the working directory. seed: the random generator's seed
   (0: from the clock); reserved is not used. */
KVL_API void kvl_density_grid_search(const kvl_density *den, const char *map_format, const int *ncomponents,
                                     const char *dock_order, const char *start_type, const char *translate_type,
                                     const int *translation_steps, const float *angle_step, const float *temperature,
                                     const int *nsol, const char *output, const char *files, int record_length,
                                     const int *seed, const int *segments, const int *reserved, int *status);

KVL_API kvl_saxsdata *kvl_saxsdata_new(void);
KVL_API void kvl_saxsdata_free(kvl_saxsdata *saxs);

/* Scattering data sets. Texts are NUL-terminated; logical flags are odd for
 * true; status 0 on success, 1 on failure (reported). */
struct kvl_model;
struct kvl_energy_data;
/* Sets up the data set for the listed 1-based atoms of the model: s grid,
 * band, weighting, lookup tables, form factors and per-atom slots. */
KVL_API void kvl_saxs_ini(kvl_saxsdata *saxs, struct kvl_model *mdl, const int *atoms, int count, double s_min,
                          double s_max, int maxs, int ns, int natomtyp, const char *represtyp, const char *filename,
                          const char *wswitch, double s_hybrid, double s_low, double s_hi, const char *spaceflag,
                          double rho_solv, int use_lookup, int nr, double dr, int nr_exp, double dr_exp, int use_offset,
                          int use_rolloff, int use_conv, int mixflag, int pr_smooth, int *status);
/* Inserts a reference at 0-based position (appends past the end). */
KVL_API void kvl_saxsdata_pt_new(struct kvl_energy_data *edat, int position, kvl_saxsdata *saxs);
/* Removes the reference at 0-based position (the last past the end). */
KVL_API void kvl_saxsdata_pt_del(struct kvl_energy_data *edat, int position);
/* The model profile written to a file, fitted to the experimental one with fit. */
KVL_API void kvl_saxs_intens(struct kvl_model *mdl, kvl_saxsdata *saxs, const char *filename, int fit, int *status);
/* The model P(r) resampled on the experimental grid and written ("None": not written). */
KVL_API void kvl_saxs_pr(struct kvl_model *mdl, kvl_saxsdata *saxs, const char *filename, int *status);
/* Scale and chi of every attached data set against the model. */
KVL_API void kvl_saxs_chifun(struct kvl_energy_data *edat, struct kvl_model *mdl, int transfer_is, int *status);
/* Reads an experimental profile (s, I, optional error). */
KVL_API void kvl_saxs_read(kvl_saxsdata *saxs, const char *filename, int *status);
/* Reads an experimental P(r) (r, P, optional error). */
KVL_API void kvl_saxs_pr_read(kvl_saxsdata *saxs, const char *filename, int *status);

KVL_END_DECLS

#endif
