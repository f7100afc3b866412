/*
 * Runs molecular dynamics on the selected atoms and active rigid bodies. md_optimize sets up the
 * run, allocates the work arrays and calls md, which alternates a step with a fresh evaluation of
 * energy and gradient. Four integrators share one loop, integrate, and differ only in how they
 * form the new velocity; the friction and guide factor choose among them. Each step relies on the
 * gradient left by the previous evaluation, so a step must never come before the first one.
 * Statistics build up in the optimiser object and become averages when the loop ends.
 */
#include "optimizers/molecular_dynamics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "energy/objective_function.h"
#include "objects/libraries.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/frame.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_store/pseudo_atoms.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "topology/rigid_body_motion.h"

namespace kvl {

namespace {

// A negative count is treated as no moving atoms.
int moving(const optimize_selection &osel) { return std::max(osel.n_moving, 0); }

// Limits the size and keeps the sign: -7 with a cap of 5 becomes -5.
float clamp_velocity(float v, float cap) { return std::copysign(std::min(std::fabs(v), cap), v); }

// Acceleration factor: c * gradient added to a velocity applies the force
// for one time step.
float acceleration(float time_step) { return time_step * kDynamicsTimeFactor / (-kDynamicsAtomMass); }

Xyz model_xyz(model &mdl) {
  const atom_vectors c = model_coordinates(mdl);
  return Xyz{c.x, c.y, c.z};
}

// Shift statistics of one step.
struct step_shifts {
  // Summed in double so that many small shifts are not lost to rounding.
  double sum = 0.0;
  float largest = 0.0f;
  int moved = 0;
  void add(float vx, float vy, float vz, float dt) {
    const float d = std::sqrt((dt * vx) * (dt * vx) + (dt * vy) * (dt * vy) + (dt * vz) * (dt * vz));
    sum += d;
    largest = std::max(largest, d);
    ++moved;
  }
};

// The bodies follow the atoms; then the step's statistics are stored.
void finish_step(const md_run &run, md_optimizer &opt, step_shifts &s, float dt, float cap) {
  if (run.osel->n_rigid > 0) {
    float body_sum = 0.0f;
    // The body step continues the atom statistics: it receives the same moved count and largest
    // shift, while its own sum starts at zero and is added afterwards.
    rigid_body_step(run.mdl->rigid_bodies, dt, cap, model_xyz(*run.mdl), s.moved, body_sum, s.largest);
    s.sum += body_sum;
  }
  opt.head.max_atom_shift = s.largest;
  opt.head.mean_shift = s.moved > 0 ? static_cast<float>(s.sum / s.moved) : 0.0f;
  // Adds up over steps: largest shifts of 0.1 and 0.2 raise the value by 0.3 in all.
  run.edat->max_shift += s.largest;
}

void no_shift(md_optimizer &opt) {
  opt.head.mean_shift = 0.0f;
  opt.head.max_atom_shift = 0.0f;
}

// The model's coordinate, velocity and gradient arrays by axis.
struct axis_arrays {
  // Pointers into the model, so writes through them change the model directly; an instance must
  // not outlive it.
  array_field<float, 1> *x[3], *v[3], *g[3];
  explicit axis_arrays(model &m) : x{&m.cd.x, &m.cd.y, &m.cd.z}, v{&m.vx, &m.vy, &m.vz}, g{&m.dvx, &m.dvy, &m.dvz} {}
};

// Returns a reference, so callers update the stored guiding force in place.
float &guide(md_optimizer &opt, int axis, int a) {
  return axis == 0 ? opt.guide_x(a) : axis == 1 ? opt.guide_y(a) : opt.guide_z(a);
}

// One step of the moving atoms: per atom and axis, `velocity(a, k, v, g)`
// gives the new velocity from the old one and the gradient (k = 0, 1, 2 for
// x, y, z, in that order), which is capped; the atom moves by dt times it.
// Then the bodies follow and the step's shifts are stored.
template <class Velocity>
void integrate(const md_run &run, md_optimizer &opt, float dt, float cap, Velocity velocity) {
  model &mdl = *run.mdl;
  const axis_arrays arr(mdl);
  step_shifts s;
  for (int i = 1; i <= moving(*run.osel); ++i) {
    const int a = run.osel->inds(i);
    for (int k = 0; k < 3; ++k) {
      float &v = (*arr.v[k])(a);
      // The cap applies to each axis by itself. With a cap that allows a shift of 0.2, an atom
      // moving fully along all three axes can travel about 0.35.
      v = clamp_velocity(velocity(a, k, v, (*arr.g[k])(a)), cap);
      (*arr.x[k])(a) += dt * v;
    }
    // Uses the velocities just stored, so the statistics describe the capped move that was really
    // made.
    s.add(mdl.vx(a), mdl.vy(a), mdl.vz(a), dt);
  }
  finish_step(run, opt, s, dt, cap);
}

// Copies the moving atoms' coordinates, then the active bodies' atoms.
void copy_moving_coordinates(const model &mdl, const optimize_selection &osel, ConstXyz from, Xyz to) {
  for (int i = 1; i <= moving(osel); ++i) {
    // Selection indices are 1-based and the spans 0-based; atoms beyond either span are skipped.
    const size_t a = static_cast<size_t>(osel.inds(i) - 1);
    if (a >= from.size() || a >= to.size()) continue;
    to.x[a] = from.x[a];
    to.y[a] = from.y[a];
    to.z[a] = from.z[a];
  }
  if (osel.n_rigid > 0) copy_rigid_body_atoms(mdl.rigid_bodies, from, to);
}

// The lowest-energy coordinates of the run.
Xyz lowest(md_optimizer &opt) {
  // The spans point into the optimiser's arrays and become invalid once release_run_arrays has
  // run.
  const size_t n = static_cast<size_t>(opt.xmin.extent());
  return Xyz{{opt.xmin.data(), n}, {opt.ymin.data(), n}, {opt.zmin.data(), n}};
}

void release_run_arrays(md_optimizer &opt) {
  opt.xmin.release();
  opt.ymin.release();
  opt.zmin.release();
  opt.guide_x.release();
  opt.guide_y.release();
  opt.guide_z.release();
  opt.randf.release();
}

}  // namespace

// Adds the squared velocities in double and applies half the atom mass at the end. Rigid bodies
// are not included, and the caller divides by the time factor.
float md_kinetic_energy(const model &mdl, const optimize_selection &osel) {
  double s = 0.0;
  for (int i = 1; i <= moving(osel); ++i) {
    const int a = osel.inds(i);
    s += static_cast<double>(mdl.vx(a)) * mdl.vx(a) + static_cast<double>(mdl.vy(a)) * mdl.vy(a) +
         static_cast<double>(mdl.vz(a)) * mdl.vz(a);
  }
  return static_cast<float>(kMdHalfAtomMass * s);
}

// Solves kinetic = n_dof / 2 * k * T for T; without degrees of freedom the result is 0 instead of
// a division by zero.
float md_temperature(float kinetic, int n_dof) {
  if (n_dof <= 0) return 0.0f;
  return kinetic / (static_cast<float>(n_dof) * 0.5f * kMdBoltzmann);
}

void initial_velocities(model &mdl, const optimize_selection &osel, float temperature, RandomState &rand) {
  // The spread of one velocity component grows with the square root of the temperature: four times
  // the temperature doubles it.
  const float sd = std::sqrt(kDynamicsGasFactor * temperature / kDynamicsAtomMass);
  for (int i = 1; i <= moving(osel); ++i) {
    const int a = osel.inds(i);
    // The draws go x, y, z for each atom in selection order, then to the bodies. Changing this
    // order changes the velocities obtained from the same random state.
    mdl.vx(a) = dynamics_gauss(rand, sd);
    mdl.vy(a) = dynamics_gauss(rand, sd);
    mdl.vz(a) = dynamics_gauss(rand, sd);
  }
  if (osel.n_rigid > 0) rigid_body_initial_velocities(mdl.rigid_bodies, temperature, rand);
}

void rescale_velocities(model &mdl, const optimize_selection &osel, float current, float target) {
  // Written as a negated comparison so that a NaN temperature also returns, leaving the velocities
  // alone.
  if (!(current > kMdRescaleFloor)) return;
  // Kinetic energy goes with the square of velocity, hence the root: going from 150 to 600 doubles
  // each velocity.
  const float factor = std::sqrt(target / current);
  for (int i = 1; i <= moving(osel); ++i) {
    const int a = osel.inds(i);
    mdl.vx(a) *= factor;
    mdl.vy(a) *= factor;
    mdl.vz(a) *= factor;
  }
  if (osel.n_rigid > 0) rigid_body_scale_velocities(mdl.rigid_bodies, factor);
}

int md_step(const md_run &run, md_optimizer &opt, float dt, float cap) {
  const float c = acceleration(dt);
  // The factor c is negative, so adding c * g accelerates the atom against the gradient, that is,
  // along the force.
  integrate(run, opt, dt, cap, [c](int, int, float v, float g) { return v + c * g; });
  return 0;
}

int guided_md_step(const md_run &run, md_optimizer &opt, float dt, float cap) {
  const float tg = opt.guide_time;
  // The guide time divides the step below, so zero is refused before anything moves, with the
  // shifts cleared.
  if (tg == 0.0f) {
    wrtmsg(216, "guided_md_step");
    no_shift(opt);
    return 1;
  }
  const float c = acceleration(dt);
  const float lambda = opt.guide_factor;
  // Weight of the newest force in the running average: a step of 4 with a guide time of 1000 gives
  // 0.004.
  const float w = dt / tg;
  integrate(run, opt, dt, cap, [&](int a, int k, float v, float g) {
    float &gf = guide(opt, k, a);
    // The guiding force averages the force, which is minus the gradient. From gf = 0 with g = 2, w
    // = 0.1 and lambda = 1 it becomes -0.2, and the velocity then sees a gradient of 2 + 0.2 =
    // 2.2, a push in the same direction.
    gf = (1.0f - w) * gf + w * (lambda * gf - g);
    return v + c * (g - lambda * gf);
  });
  return 0;
}

int langevin_step(const md_run &run, md_optimizer &opt, float dt, float cap) {
  const float c = acceleration(dt);
  const float gamma = opt.friction;
  // Size of the random force: it grows with friction and temperature and falls with the step
  // length, so a shorter step needs stronger kicks.
  const float sigma = kMdRandomForceScale * std::sqrt(2.0f * gamma * kDynamicsAtomMass * opt.temperature / dt);
  const float h = gamma * dt / 2.0f;
  // Declared outside the lambda because the three draws made at axis x must still be there for y
  // and z.
  float r[3] = {0.0f, 0.0f, 0.0f};
  integrate(run, opt, dt, cap, [&](int, int k, float v, float g) {
    // The atom's three random forces are drawn before its first axis moves.
    if (k == 0)
      for (float &x : r) x = dynamics_gauss(*run.rand, sigma);
    // Friction is split between the old and the new velocity. With gamma * dt = 0.2, h is 0.1 and
    // the old velocity keeps 0.9 / 1.1, about 0.818 of its value.
    return ((1.0f - h) * v + c * (r[k] + g)) / (1.0f + h);
  });
  return 0;
}

// Works in two passes. The first draws the random forces, updates the guiding forces and sums over
// all moving atoms; only then is the common factor f known, with which the second pass moves the
// atoms.
int guided_lang_step(const md_run &run, md_optimizer &opt, float dt, float cap) {
  const float tg = opt.guide_time;
  if (tg == 0.0f) {
    wrtmsg(216, "guided_lang_step");
    no_shift(opt);
    return 1;
  }
  model &mdl = *run.mdl;
  const axis_arrays arr(mdl);
  const float c = acceleration(dt);
  const float gamma = opt.friction;
  const float lambda = opt.guide_factor;
  const float sigma = kMdRandomForceScale * std::sqrt(2.0f * gamma * kDynamicsAtomMass * opt.temperature / dt);
  const float w = dt / tg;
  const int m = moving(*run.osel);
  double sgu = 0.0, suu = 0.0;
  for (int i = 1; i <= m; ++i) {
    const int a = run.osel->inds(i);
    // Stored per atom because the second pass must apply the same random forces that entered the
    // sums here.
    for (int k = 1; k <= 3; ++k) opt.randf(k, a) = dynamics_gauss(*run.rand, sigma);
    for (int k = 0; k < 3; ++k) {
      const float v = (*arr.v[k])(a);
      float &gf = guide(opt, k, a);
      // Here the average follows the friction force on the current velocity, unlike
      // guided_md_step, which averages the gradient.
      gf = (1.0f - w) * gf + w * gamma * kDynamicsAtomMass * v / kDynamicsTimeFactor;
      // Estimated velocity after half a step, used only for the two sums; the model's own velocity
      // is unchanged until the second pass.
      const float u = v + 0.5f * c * ((*arr.g[k])(a)-lambda * gf + opt.randf(k + 1, a));
      sgu += static_cast<double>(gf) * u;
      suu += static_cast<double>(u) * u;
    }
  }
  // suu divides in the factor below. The negated test also catches NaN, and an empty set of moving
  // atoms ends here too because both sums stay zero.
  if (!(suu > 0.0)) {
    // All half-step velocities are zero: the guiding correction has no scale.
    report_error("guided_lang_step", ValueError,
                 "Self-guided Langevin dynamics: all half-step velocities are zero (zero velocity variance)");
    no_shift(opt);
    return 1;
  }
  // The sums correct the friction for the work done by the guiding force. When sgu is zero and
  // gamma * dt is 0.2, f is 1 / 1.1, and 2f - 1 is about 0.818, the same damping as in
  // langevin_step.
  const float f =
      1.0f / (1.0f + 0.5f * dt *
                         (gamma + lambda * kDynamicsTimeFactor * (1.0f + 0.5f * gamma * dt) * static_cast<float>(sgu) /
                                      (kDynamicsAtomMass * static_cast<float>(suu))));
  integrate(run, opt, dt, cap, [&](int a, int k, float v, float g) {
    // Reads the guiding force already updated in the first pass; updating it here again would
    // count the step twice.
    return (2.0f * f - 1.0f) * v + f * c * (g + opt.randf(k + 1, a) - lambda * guide(opt, k, a));
  });
  return 0;
}

int md(const md_run &run, const md_settings &s, md_optimizer &opt) {
  model &mdl = *run.mdl;
  energy_data &edat = *run.edat;
  const optimize_selection &osel = *run.osel;
  optimizer_head &head = opt.head;
  head.iteration = 0;
  head.n_evaluations = 0;
  no_shift(opt);
  // Checked first because the step number is taken modulo this value in the loop.
  if (s.equilibrate == 0) {
    report_error("md", ValueError, "EQUILIBRATE must not be 0 (velocities are rescaled every EQUILIBRATE steps)");
    return 1;
  }
  if (s.initial_velocities) initial_velocities(mdl, osel, s.temperature, *run.rand);
  // The step length is a divisor for the velocity cap and the random force, so values below the
  // minimum are refused.
  if (s.time_step < kMdMinTimeStep) {
    wrtmsg(609, "md", {.R = {s.time_step}});
    return 1;
  }
  const float dt = s.time_step;

  const restraints &rsr = mdl.restraints;
  // Both live outside the evaluate lambda, so all evaluations of the run work on the same copies.
  int32_t saved_range[2] = {rsr.residue_span_range[0], rsr.residue_span_range[1]};
  int32_t saved_stamp = rsr.apairs_stamp;
  // The model's arrays and selections keep their places for the whole run.
  const EvalInputs in = model_eval_inputs(mdl, *run.esel, edat, run.pair_method, run.scale, run.libs);
  // One evaluation in fixed order: clear the body atoms' gradient, compute energy and gradient,
  // then gather the forces on the bodies from that gradient. Counters advance only on success,
  // while final_energy is stored even on failure.
  auto evaluate = [&](float &e) {
    // A body may hold atoms outside the selection, whose gradient the
    // evaluation does not clear.
    if (osel.n_rigid > 0) clear_rigid_body_gradient(mdl.rigid_bodies, in.grad);
    int status = 0;
    e = objective_function(true, false, run.per_type, in, saved_range, saved_stamp, status);
    head.final_energy = e;
    if (status != 0) return status;
    head.n_evaluations += 1;
    edat.counters[COUNT_CALLS] = head.n_evaluations;
    if (osel.n_rigid > 0) rigid_body_forces(mdl.rigid_bodies, in.xyz, in.grad);
    return 0;
  };
  const int n_dof = osel.n_vars;
  // Updates kinetic energy and temperature from the present velocities of atoms and bodies; it has
  // to run after a step before the trace or the rescaling uses them.
  auto thermometer = [&]() {
    float k = md_kinetic_energy(mdl, osel) / kDynamicsTimeFactor;
    if (osel.n_rigid > 0) k += rigid_body_kinetic_energy(mdl.rigid_bodies) / kDynamicsTimeFactor;
    opt.kinetic_energy = k;
    opt.cur_temperature = md_temperature(k, n_dof);
  };
  auto trace = [&](bool last, int step, float e) {
    write_trace_line(mdl, last, step, step, e, 0.0f, opt.kinetic_energy, opt.cur_temperature, e + opt.kinetic_energy,
                     head.mean_shift, head.max_atom_shift, s.trace_interval);
  };

  float e = 0.0f;
  if (int status = evaluate(e); status != 0) return status;
  head.initial_energy = e;
  // The starting coordinates count as the lowest so far, so the arrays hold a valid structure even
  // if no step goes below the initial energy.
  copy_moving_coordinates(mdl, osel, model_xyz(mdl), lowest(opt));
  // The energy of step 0 enters both sums, which is why they are divided by n + 1 at the end.
  double sum = e, sum_sq = static_cast<double>(e) * e, shift_sum = 0.0;
  opt.sd_energy = static_cast<float>(sum_sq);
  opt.avg_shift = 0.0f;
  opt.min_energy = opt.max_energy = opt.avg_energy = e;
  opt.min_energy_step = opt.max_energy_step = 0;
  // Turns the largest shift per axis into a largest velocity: 0.2 with a step of 4 gives 0.05.
  const float cap = s.cap_atom_shift / dt;
  thermometer();

  head.iteration = 0;
  trace(false, 0, e);
  if (head.actions) {
    if (const int result = run_optimizer_actions(head, 0, false); result != 0) return result;
  }
  // Neither, one or both may be set, which gives the four integrators chosen below.
  const bool lang = opt.friction != 0.0f, guided = opt.guide_factor != 0.0f;
  for (int step = 1; step <= s.max_iterations; ++step) {
    head.iteration = step;
    edat.counters[COUNT_ITERATIONS] = step;
    int status = lang && guided ? guided_lang_step(run, opt, dt, cap)
                 : lang         ? langevin_step(run, opt, dt, cap)
                 : guided       ? guided_md_step(run, opt, dt, cap)
                                : md_step(run, opt, dt, cap);
    if (status != 0) return status;
    // Gives the energy at the new coordinates and the gradient that the next step will use.
    if ((status = evaluate(e)) != 0) return status;
    thermometer();
    // Strict comparisons: a tie keeps the earlier step and its coordinates.
    if (e < opt.min_energy) {
      opt.min_energy = e;
      opt.min_energy_step = step;
      copy_moving_coordinates(mdl, osel, model_xyz(mdl), lowest(opt));
    } else if (e > opt.max_energy) {
      opt.max_energy = e;
      opt.max_energy_step = step;
    }
    sum_sq += static_cast<double>(e) * e;
    shift_sum += head.mean_shift;
    sum += e;
    // Until the loop ends these three fields hold running sums, not averages; an action that reads
    // them during the run sees the sums.
    opt.sd_energy = static_cast<float>(sum_sq);
    opt.avg_shift = static_cast<float>(shift_sum);
    opt.avg_energy = static_cast<float>(sum);
    trace(false, step, e);
    if (head.actions) {
      if (const int result = run_optimizer_actions(head, step, false); result != 0) return result;
    }
    // Comes after the trace and the actions, so they see the temperature before rescaling. With
    // EQUILIBRATE at 20, velocities are rescaled at steps 20, 40 and so on.
    if (step % s.equilibrate == 0) rescale_velocities(mdl, osel, opt.cur_temperature, opt.temperature);
  }

  const int n = head.iteration;
  // Energies 1, 2 and 3 from steps 0 to 2 give n = 2, a mean of 2 and a deviation of sqrt(14 / 3 -
  // 4), about 0.816.
  const double avg = sum / (n + 1);
  opt.avg_energy = static_cast<float>(avg);
  // Rounding can make the variance slightly negative; the floor of 0 keeps the root defined.
  opt.sd_energy = static_cast<float>(std::sqrt(std::max(0.0, sum_sq / (n + 1) - avg * avg)));
  // Step 0 has no shift, so the divisor is n, and a run without steps skips the division.
  if (n >= 1) opt.avg_shift = static_cast<float>(shift_sum / n);

  // Unless FINAL is asked for, the model gets the lowest-energy coordinates back, before the last
  // trace and the last actions look at it.
  if (!word_in_list(s.returned, "FINAL")) {
    copy_moving_coordinates(mdl, osel, lowest(opt), model_xyz(mdl));
  }
  trace(true, n, e);
  if (head.actions) return run_optimizer_actions(head, n, true);
  return 0;
}

int md_optimize(const md_settings &s, model &mdl, RandomState &rand, energy_data &edat, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, const int32_t span[2],
                std::span<const std::string> type_names, libraries *libs, std::span<const float> scale,
                md_optimizer &opt) {
  const int nphys = static_cast<int>(scale.size());
  if (setup_optimization(mdl, atoms, edat, libs, span, output, nphys, scale) != 0) return 1;
  optimization_run &run = current_optimization();

  constexpr std::string_view routine = "md_optimize";
  // At least one element is allocated, even for a model without atoms.
  const int64_t natm = std::max(mdl.cd.natm2, 1);
  release_run_arrays(opt);
  resize_1d(opt.xmin, 1, natm, false, routine, "xmin");
  resize_1d(opt.ymin, 1, natm, false, routine, "ymin");
  resize_1d(opt.zmin, 1, natm, false, routine, "zmin");
  // Guiding forces are needed only with a guide factor, and the stored random forces only when
  // friction is set too, as guided_lang_step alone reads them.
  if (opt.guide_factor != 0.0f) {
    resize_1d(opt.guide_x, 1, natm, false, routine, "guide_x");
    resize_1d(opt.guide_y, 1, natm, false, routine, "guide_y");
    resize_1d(opt.guide_z, 1, natm, false, routine, "guide_z");
    if (opt.friction != 0.0f) resize_2d(opt.randf, 1, 3, 1, natm, false, routine, "randf");
  }

  int status = 0;
  // With no selected atoms the dynamics are skipped and the status stays 0.
  if (run.esel.n_selected >= 1) {
    opt.temperature = s.temperature;
    const md_run args{&mdl, &edat, libs, &rand, &run.esel, &run.osel, run.pair_method, scale, per_type};
    status = md(args, s, opt);
  }
  // Written while the selections still exist, because finish_optimization frees them; a failed run
  // gets no report.
  if (status == 0 && run.report &&
      write_md_report(mdl, run.esel, run.pair_method, edat, opt, s, random_seed_get(rand), type_names, scale) != 0)
    status = 1;
  release_run_arrays(opt);
  finish_optimization(mdl, opt.head);
  return status;
}

int md_optimize_f(md_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  bool init_velocities, float temperature, float time_step, float cap_atom_shift, int equilibrate,
                  int max_iterations, const int32_t span[2], std::string_view returned, float guide_factor,
                  float guide_time, float friction, std::string_view output) {
  // Set before md_optimize is called, which decides from these fields what to allocate.
  opt.guide_factor = guide_factor;
  opt.guide_time = guide_time;
  opt.friction = friction;
  std::vector<float> scale;
  if (schedule_scale_column(mdl, scale, "md_optimize") != 0) return 1;
  // One entry for each scale value, filled by the evaluations and dropped when this function
  // returns.
  std::vector<float> per_type(scale.size());
  md_settings s;
  s.equilibrate = equilibrate;
  s.returned = returned;
  s.initial_velocities = init_velocities;
  s.temperature = temperature;
  s.time_step = time_step;
  s.cap_atom_shift = cap_atom_shift;
  s.max_iterations = max_iterations;
  s.trace_interval = 0;
  return md_optimize(s, mdl, libs.rand, edat, per_type, atoms, output, span, feature_name_table().csrnam, &libs, scale,
                     opt);
}

// Gives zeros for an unguided run, after the arrays have been released at the end of a run, or for
// an atom outside their bounds, so a caller needs no check of its own.
void md_guide_force(const md_optimizer &opt, int atom, float &gx, float &gy, float &gz) {
  gx = gy = gz = 0.0f;
  if (!opt.guide_x.allocated() || !opt.guide_y.allocated() || !opt.guide_z.allocated()) return;
  if (atom < opt.guide_x.lbound() || atom > opt.guide_x.ubound()) return;
  gx = opt.guide_x(atom);
  gy = opt.guide_y(atom);
  gz = opt.guide_z(atom);
}

}  // namespace kvl
