/* Optimiser objects and their actions.
 *
 * The four optimisers begin with the same head (kvl_optimizer): pass
 * &opt->head wherever any optimiser is taken. Actions are called with their
 * data and the optimiser's owner reference; they belong to the optimiser:
 * kvl_optimizer_actions_free and the optimiser's free export call each
 * action's release function once with its data, in the order the actions
 * were added. Objects are created after kvl_start and released by their
 * free export, exactly once; a NULL object is ignored by free.
 */
#ifndef KORVANEL_KVL_OPTIMIZERS_H
#define KORVANEL_KVL_OPTIMIZERS_H

#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

struct kvl_libraries;

/* An optimiser action: 0 goes on, any other value stops the optimisation
 * and becomes its status. */
typedef int (*kvl_optimizer_action_fn)(void *data, void *owner);

typedef struct kvl_optimizer_action {
  kvl_optimizer_action_fn callback;
  kvl_release_fn release; /* may be NULL */
  void *data;
  int32_t interval;    /* run every interval steps; 0 or less: never */
  int32_t first, last; /* logicals: also at step 0, at the final call */
  struct kvl_optimizer_action *next;
} kvl_optimizer_action;

/* The head of every optimiser, with the results of its last run. */
typedef struct kvl_optimizer {
  void *owner;                   /* passed to every action */
  kvl_optimizer_action *actions; /* owned, NULL when empty */
  int32_t iteration, n_evaluations;
  float initial_energy, final_energy, mean_shift, max_atom_shift;
} kvl_optimizer;

typedef struct kvl_cg_optimizer {
  kvl_optimizer head;
  float sgrad_sq;
  struct kvl_cg_optimizer *newer, *older;
} kvl_cg_optimizer;

typedef struct kvl_qn_optimizer {
  kvl_optimizer head;
  struct kvl_qn_optimizer *newer, *older;
} kvl_qn_optimizer;

typedef struct kvl_md_optimizer {
  kvl_optimizer head;
  float avg_energy, max_energy, min_energy, sd_energy, avg_shift;
  float kinetic_energy, cur_temperature, temperature;
  int32_t max_energy_step, min_energy_step;
  float guide_factor, guide_time, friction;
  kvl_array xmin, ymin, zmin;          /* float (atoms) */
  kvl_array guide_x, guide_y, guide_z; /* float (atoms) */
  kvl_array randf;                     /* float (3, atoms) */
  struct kvl_md_optimizer *newer, *older;
} kvl_md_optimizer;

/* The atoms an optimiser moves. */
typedef struct kvl_optimize_selection {
  int32_t n_moving, n_rigid, n_vars;
  kvl_array inds; /* int */
} kvl_optimize_selection;

/* The atoms an energy evaluation covers. */
typedef struct kvl_energy_selection {
  int32_t n_selected, n_pseudo;
  kvl_array picatm; /* logical per atom */
  kvl_array inds;   /* int */
} kvl_energy_selection;

typedef struct kvl_state_optimizer {
  kvl_optimizer head;
  kvl_model *model; /* not owned */
  int32_t pair_method;
  int32_t nscale;
  kvl_optimize_selection opt_selection;
  kvl_energy_selection energy_selection;
  kvl_array state; /* float (state variables) */
  kvl_array scaln; /* float (nscale) */
  int32_t span[3]; /* residue span range (first, last), pair-list stamp */
  struct kvl_state_optimizer *newer, *older;
} kvl_state_optimizer;

KVL_API kvl_cg_optimizer *kvl_cg_optimizer_new(void *owner);
KVL_API void kvl_cg_optimizer_free(kvl_cg_optimizer *opt);
KVL_API kvl_qn_optimizer *kvl_qn_optimizer_new(void *owner);
KVL_API void kvl_qn_optimizer_free(kvl_qn_optimizer *opt);
KVL_API kvl_md_optimizer *kvl_md_optimizer_new(void *owner);
KVL_API void kvl_md_optimizer_free(kvl_md_optimizer *opt);
KVL_API kvl_state_optimizer *kvl_state_optimizer_new(void *owner);
KVL_API void kvl_state_optimizer_free(kvl_state_optimizer *opt);

/* Appends an action to the optimiser's list (first and last are read by
 * their lowest bit). */
KVL_API void kvl_optimizer_action_new(kvl_optimizer *opt, kvl_optimizer_action_fn callback, kvl_release_fn release,
                                      void *data, int interval, int first, int last);
/* Releases every action; the optimiser stays usable with an empty list. */
KVL_API void kvl_optimizer_actions_free(kvl_optimizer *opt);

/* Conjugate-gradient minimisation of the listed atoms (atom numbers from 1)
 * with the factors of the model schedule's current step. final_energy is
 * set whatever the status; status is 0, 1 on an error, or the non-zero
 * result of an action that stopped the run. */
KVL_API void kvl_cg_optimize(kvl_cg_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs,
                             const int *inds, int n_inds, float min_atom_shift, int max_iterations,
                             const int *residue_span_range, const char *output, float *final_energy, int *status);

/* Quasi-Newton (BFGS) minimisation of the listed atoms (atom numbers from
 * 1) with the factors of the model schedule's current step. The first trial
 * step of every line search moves no atom by more than max_atom_shift (A,
 * must be positive). The run stops when an accepted step moves no atom by
 * more than min_atom_shift, when the gradient is small or after
 * max_iterations (not an error). The dense inverse Hessian takes
 * (3 x moving atoms + 6 x rigid bodies)^2 x 4 bytes; a run whose Hessian
 * would exceed half the physical memory is refused with a MemoryError.
 * final_energy is set whatever the status; status is 0, 1 on an error, or
 * the non-zero result of an action that stopped the run. */
KVL_API void kvl_qn_optimize(kvl_qn_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs,
                             const int *inds, int n_inds, float min_atom_shift, float max_atom_shift,
                             int max_iterations, const int *residue_span_range, const char *output, float *final_energy,
                             int *status);

/* The state optimiser: the caller runs its own algorithm on the objective
 * function. kvl_state_optimizer_start prepares the listed atoms (numbers
 * from 1) of the model with the factors of the schedule's current step and
 * runs the actions of step 0 (their non-zero result is the status). Every
 * other operation before a successful start is reported and gives status
 * (or result) 1. States are x of the moving atoms, then all y, then all z,
 * then six values per active rigid body; a state of the wrong length is
 * reported (message 699) and changes nothing. Returned arrays are new
 * (g_free; NULL for length 0). The model must outlive its use here. */
KVL_API void kvl_state_optimizer_start(kvl_state_optimizer *opt, kvl_model *mdl, struct kvl_libraries *libs,
                                       kvl_energy_data *edat, const int *inds, int n_inds, int *status);
KVL_API void kvl_state_optimizer_state_get(kvl_state_optimizer *opt, float **state, int *length);
/* Loads the state into the model and updates the shift statistics. */
KVL_API void kvl_state_optimizer_state_set(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state,
                                           int length, int *status);
/* Loads the state and evaluates the objective function with its gradient;
 * energy is meaningless when status is not 0. */
KVL_API void kvl_state_optimizer_energy(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state, int length,
                                        float *energy, float **gradient, int *gradient_length,
                                        struct kvl_libraries *libs, int *status);
KVL_API float kvl_state_optimizer_energy_only(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state,
                                              int length, struct kvl_libraries *libs, int *status);
/* Step + 1, then the actions of the new step; result: their result or 0. */
KVL_API void kvl_state_optimizer_next_step(kvl_state_optimizer *opt, int *result);
/* The actions of the final call at the current step. */
KVL_API void kvl_state_optimizer_finish(kvl_state_optimizer *opt, int *result);

/* Trajectories in the CHARMM DCD layout. The header export opens the file
 * on the first free unit (15 to 29), writes the header records (control
 * word 3 as given, the frame count kept up to date with every frame) and
 * the first frame of all the model's atoms; later frames hold the free
 * atoms (1-based, distinct, within the model's atoms; all atoms when as
 * many as the model has). kvl_traj_write_set appends a frame of the
 * model's current coordinates and must get the header's free atoms;
 * kvl_traj_write_set and kvl_traj_close return 0, or 1 after a report (a
 * frame that could not be written is not left half in the file). */
KVL_API void kvl_traj_write_header(kvl_model *mdl, const char *file, int control3, const int *free_atoms, int nfree,
                                   int *unit, int *status);
KVL_API int kvl_traj_write_set(kvl_model *mdl, const int *free_atoms, int nfree, int unit);
KVL_API int kvl_traj_close(int unit);

/* Compares the analytic gradient of the objective function with a
 * numerical one (Ridders' extrapolation) on every state variable of the
 * listed atoms (numbers from 1), under the given factor per physical
 * restraint type (nscale must be their number). A variable is reported when
 * its absolute difference exceeds cutoffs[0] and its relative difference
 * cutoffs[1]; with `detailed` (lowest bit) each report is followed by a
 * pass over the picked restraints, one at a time, with the absolute cut-off
 * cutoffs[2] x cutoffs[0]. *failures gets the number of reported
 * variables. The model's coordinates and rigid bodies, its picked
 * restraints and the DYNAMIC_PAIRS switch are as before on every return. */
KVL_API void kvl_debug_function(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs, const int *inds,
                                int n_inds, const int *residue_span_range, const float *cutoffs, int detailed,
                                const float *schedule_scale, int nscale, int *failures, int *status);

/* Molecular dynamics of the listed atoms (atom numbers from 1): plain,
 * self-guided (guide_factor not 0), Langevin (friction not 0) or both.
 * init_velocities is read by its lowest bit. Unless returned holds the word
 * "FINAL", the lowest-energy coordinates of the run are put back. */
KVL_API void kvl_md_optimize(kvl_md_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs,
                             const int *inds, int n_inds, int init_velocities, float temperature, float md_time_step,
                             float cap_atom_shift, int equilibrate, int max_iterations, const int *residue_span_range,
                             const char *returned, float guide_factor, float guide_time, float friction,
                             const char *output, float *final_energy, int *status);

/* The guiding force of an atom (index from 0) during a self-guided run;
 * zeros otherwise. */
KVL_API void kvl_md_optimizer_guide_f_get(const kvl_md_optimizer *opt, int atom, float *gx, float *gy, float *gz);

KVL_END_DECLS

#endif
