// The public layouts of the energy, experimental-data, profile, database and
// optimiser records must match the library's records field by field. Array
// fields are checked by the records' array tables; the other fields here.
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_optimizers.h>
#include <korvanel/kvl_profile.h>

#include <cstddef>
#include <type_traits>

#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/optimizers.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"

namespace kvl {
namespace {

// Compares size and alignment of a public record C and the library's record T. Size fixes the step
// between neighbours in an array of records, alignment where one may start, so both must agree. On
// failure the message is the name of T.
#define KVL_SAME_SIZE(C, T) static_assert(sizeof(C) == sizeof(T) && alignof(C) == alignof(T), #T)
// Compares where field f starts in both records; both must spell its name the same or the line
// does not compile. The message joins the literals, for example energy_term::cutoff. Types are not
// compared, so a field that changes type has to change in both declarations together.
#define KVL_SAME_FIELD(C, T, f) static_assert(offsetof(C, f) == offsetof(T, f), #T "::" #f)

// offsetof is only guaranteed for standard-layout types, so the field checks below rest on this. A
// record held by value inside one of these is covered as well, since a standard-layout class can
// have no member of another kind. A virtual function, or fields with mixed access, would break it.
// The twelve records named are the ones that have newer and older checks below.
static_assert(std::is_standard_layout_v<energy_data> && std::is_standard_layout_v<group_restraints> &&
              std::is_standard_layout_v<density> && std::is_standard_layout_v<saxsdata> &&
              std::is_standard_layout_v<profile> && std::is_standard_layout_v<pssmdbobj> &&
              std::is_standard_layout_v<sequence_db> && std::is_standard_layout_v<sequence_db_window> &&
              std::is_standard_layout_v<cg_optimizer> && std::is_standard_layout_v<qn_optimizer> &&
              std::is_standard_layout_v<md_optimizer> && std::is_standard_layout_v<state_optimizer>);

// The size line and the field lines work as a set. If one side gained a 4-byte field before cutoff
// and no padding absorbed it, cutoff would start 4 bytes later there and the build would stop at
// energy_term::cutoff.
KVL_SAME_SIZE(kvl_energy_term, energy_term);
KVL_SAME_FIELD(kvl_energy_term, energy_term, eval);
KVL_SAME_FIELD(kvl_energy_term, energy_term, release);
KVL_SAME_FIELD(kvl_energy_term, energy_term, data);
KVL_SAME_FIELD(kvl_energy_term, energy_term, cutoff);
KVL_SAME_FIELD(kvl_energy_term, energy_term, physical_type);
KVL_SAME_FIELD(kvl_energy_term, energy_term, next);

// user_simloc and user_distsimloc have the same three field names but are separate records, so
// each is compared with its own public counterpart, and a change to one needs its own edit in both
// declarations.
KVL_SAME_SIZE(kvl_user_simloc, user_simloc);
KVL_SAME_FIELD(kvl_user_simloc, user_simloc, callback);
KVL_SAME_FIELD(kvl_user_simloc, user_simloc, release);
KVL_SAME_FIELD(kvl_user_simloc, user_simloc, data);

KVL_SAME_SIZE(kvl_user_distsimloc, user_distsimloc);
KVL_SAME_FIELD(kvl_user_distsimloc, user_distsimloc, callback);
KVL_SAME_FIELD(kvl_user_distsimloc, user_distsimloc, release);
KVL_SAME_FIELD(kvl_user_distsimloc, user_distsimloc, data);

// Code compiled against the public record has these two offsets built in; a mismatch would make it
// read the wrong bytes at run time, which is why it is stopped at compile time.
KVL_SAME_SIZE(kvl_saxsdata_node, saxsdata_node);
KVL_SAME_FIELD(kvl_saxsdata_node, saxsdata_node, saxs);
KVL_SAME_FIELD(kvl_saxsdata_node, saxsdata_node, next);

// A scalar added to energy_data needs a new field line here as well as a place in both records.
// The size line alone can miss it: a 4-byte field added on one side into 4 bytes of tail padding
// leaves sizeof unchanged.
KVL_SAME_SIZE(kvl_energy_data, energy_data);
KVL_SAME_FIELD(kvl_energy_data, energy_data, terms);
KVL_SAME_FIELD(kvl_energy_data, energy_data, simloc);
KVL_SAME_FIELD(kvl_energy_data, energy_data, distsimloc);
// For a field that is itself an array or a record, only its start is compared. A changed length
// shows in the fields behind it or in the total size: three floats grown to four push what follows
// by 4 bytes when no padding takes them up.
KVL_SAME_FIELD(kvl_energy_data, energy_data, lennard_jones_switch);
KVL_SAME_FIELD(kvl_energy_data, energy_data, coulomb_jones_switch);
KVL_SAME_FIELD(kvl_energy_data, energy_data, contact_shell);
KVL_SAME_FIELD(kvl_energy_data, energy_data, relative_dielectric);
KVL_SAME_FIELD(kvl_energy_data, energy_data, radii_factor);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_pairs);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_sphere);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_coulomb);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_lennard);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_korvanel);
KVL_SAME_FIELD(kvl_energy_data, energy_data, dynamic_atom_group);
KVL_SAME_FIELD(kvl_energy_data, energy_data, update_dynamic);
KVL_SAME_FIELD(kvl_energy_data, energy_data, nonbonded_sel_atoms);
KVL_SAME_FIELD(kvl_energy_data, energy_data, covalent_cys);
KVL_SAME_FIELD(kvl_energy_data, energy_data, excl_sources);
KVL_SAME_FIELD(kvl_energy_data, energy_data, nlogn_use);
KVL_SAME_FIELD(kvl_energy_data, energy_data, max_cells);
KVL_SAME_FIELD(kvl_energy_data, energy_data, sphere_stdv);
KVL_SAME_FIELD(kvl_energy_data, energy_data, coulomb_factor);
KVL_SAME_FIELD(kvl_energy_data, energy_data, coulomb_switch_coef);
KVL_SAME_FIELD(kvl_energy_data, energy_data, lj_switch_coef);
KVL_SAME_FIELD(kvl_energy_data, energy_data, max_shift);
KVL_SAME_FIELD(kvl_energy_data, energy_data, pair_term_range);
KVL_SAME_FIELD(kvl_energy_data, energy_data, counters);
// density is here the field's name, not the type of the same name; offsetof looks the name up as a
// member of the record, so the two do not clash.
KVL_SAME_FIELD(kvl_energy_data, energy_data, density);
KVL_SAME_FIELD(kvl_energy_data, energy_data, saxs);
KVL_SAME_FIELD(kvl_energy_data, energy_data, newer);
KVL_SAME_FIELD(kvl_energy_data, energy_data, older);

// The inside of atom_classes is checked on its own here; the group_restraints lines below compare
// only the start of the field that shares its name.
KVL_SAME_SIZE(kvl_atom_classes, atom_classes);
KVL_SAME_FIELD(kvl_atom_classes, atom_classes, nattmod);
KVL_SAME_FIELD(kvl_atom_classes, atom_classes, ngrpatm);
KVL_SAME_FIELD(kvl_atom_classes, atom_classes, maxattmod);
KVL_SAME_FIELD(kvl_atom_classes, atom_classes, maxgrpatm);

// Size cannot reveal a changed order: swapping two neighbours of equal width, say one count and
// its maximum, on one side keeps sizeof the same. Only the field lines notice, because both
// offsets then differ from the public ones.
KVL_SAME_SIZE(kvl_group_restraints, group_restraints);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, atom_classes);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, nitacsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, maxitacsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, ngrsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, nindatt);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, maxindatt);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, maxgrsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, npacsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, maxpacsr);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, owner);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, newer);
KVL_SAME_FIELD(kvl_group_restraints, group_restraints, older);

// density and saxsdata each have an array table, density_arrays() and saxsdata_arrays(). A new
// array field belongs in the table, a new plain field in the list here.
KVL_SAME_SIZE(kvl_density, density);
KVL_SAME_FIELD(kvl_density, density, resolution);
KVL_SAME_FIELD(kvl_density, density, voxel_size);
KVL_SAME_FIELD(kvl_density, density, nx);
KVL_SAME_FIELD(kvl_density, density, ny);
KVL_SAME_FIELD(kvl_density, density, nz);
KVL_SAME_FIELD(kvl_density, density, origin);
KVL_SAME_FIELD(kvl_density, density, map_sum_sq);
KVL_SAME_FIELD(kvl_density, density, filter_type);
KVL_SAME_FIELD(kvl_density, density, density_type);
KVL_SAME_FIELD(kvl_density, density, score);
KVL_SAME_FIELD(kvl_density, density, ccf_norm);
KVL_SAME_FIELD(kvl_density, density, sigma_factor);
KVL_SAME_FIELD(kvl_density, density, ccf_type);
KVL_SAME_FIELD(kvl_density, density, owner);
KVL_SAME_FIELD(kvl_density, density, newer);
KVL_SAME_FIELD(kvl_density, density, older);

KVL_SAME_SIZE(kvl_saxsdata, saxsdata);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, ns);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, maxns);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, natomtyp);
// Reserved fields are compared like the rest, since they hold a position. Dropping this one from a
// single side could move the fields behind it.
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, reserved_count);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, s_max);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, s_min);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, ds);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, s_low);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, s_hi);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, s_hybrid);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, norm_exp);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, scale);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, offset);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, rolloff_a);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, rolloff_b);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, chi);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, rho_solv);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, dr);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, dr_exp);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, nr_exp);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, nlookup);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, lookup_step);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, nsaxsatm);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, nr);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, use_lookup);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, use_offset);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, use_rolloff);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, use_conv);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, mixflag);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, smooth_pr);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, reserved_flag);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, newer);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, older);
// Each line is evaluated by itself, so the order of the lines carries no meaning; coming after
// newer and older here does not say where space_word lies in the record.
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, space_word);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, spaceflag);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, represtyp);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, wswitch);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, formfactor_file);
KVL_SAME_FIELD(kvl_saxsdata, saxsdata, map_sum_sq);

KVL_SAME_SIZE(kvl_profile, profile);
KVL_SAME_FIELD(kvl_profile, profile, nseq);
KVL_SAME_FIELD(kvl_profile, profile, npos);
KVL_SAME_FIELD(kvl_profile, profile, maxseq);
KVL_SAME_FIELD(kvl_profile, profile, maxpos);
KVL_SAME_FIELD(kvl_profile, profile, matrix_offset);
KVL_SAME_FIELD(kvl_profile, profile, n_prof_iterations);
KVL_SAME_FIELD(kvl_profile, profile, gap_penalties_1d);
KVL_SAME_FIELD(kvl_profile, profile, rr_file);
KVL_SAME_FIELD(kvl_profile, profile, filename);
KVL_SAME_FIELD(kvl_profile, profile, owner);
KVL_SAME_FIELD(kvl_profile, profile, newer);
KVL_SAME_FIELD(kvl_profile, profile, older);

// A failure that names pssm concerns this group alone; pssmdbobj below has its own size and field
// lines.
KVL_SAME_SIZE(kvl_pssm, pssm);
KVL_SAME_FIELD(kvl_pssm, pssm, npos);
KVL_SAME_FIELD(kvl_pssm, pssm, name);

KVL_SAME_SIZE(kvl_pssmdbobj, pssmdbobj);
KVL_SAME_FIELD(kvl_pssmdbobj, pssmdbobj, npssm);
KVL_SAME_FIELD(kvl_pssmdbobj, pssmdbobj, owner);
KVL_SAME_FIELD(kvl_pssmdbobj, pssmdbobj, newer);
KVL_SAME_FIELD(kvl_pssmdbobj, pssmdbobj, older);

// Checked apart from sequence_db, whose window field is compared below by its start only; nothing
// in that line looks inside a window record, so its fields need these lines.
KVL_SAME_SIZE(kvl_sequence_db_window, sequence_db_window);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, nres);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, maxres);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, nchn);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, maxchn);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, ichn1);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, newer);
KVL_SAME_FIELD(kvl_sequence_db_window, sequence_db_window, older);

KVL_SAME_SIZE(kvl_sequence_db, sequence_db);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, nchn);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, maxchn);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, nres);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, hdf_file);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, window);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, owner);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, newer);
KVL_SAME_FIELD(kvl_sequence_db, sequence_db, older);

KVL_SAME_SIZE(kvl_optimizer_action, optimizer_action);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, callback);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, release);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, data);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, interval);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, first);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, last);
KVL_SAME_FIELD(kvl_optimizer_action, optimizer_action, next);

// The one pair whose names differ beyond the prefix: a message naming optimizer_head refers to the
// public kvl_optimizer.
KVL_SAME_SIZE(kvl_optimizer, optimizer_head);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, owner);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, actions);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, iteration);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, n_evaluations);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, initial_energy);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, final_energy);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, mean_shift);
KVL_SAME_FIELD(kvl_optimizer, optimizer_head, max_atom_shift);

// In this and the three optimizer records below, head is compared by its start. Where it holds an
// optimizer_head by value, the group above supplies the rest: a member 16 bytes into a head at
// offset 0 is at 16 on both sides.
KVL_SAME_SIZE(kvl_cg_optimizer, cg_optimizer);
KVL_SAME_FIELD(kvl_cg_optimizer, cg_optimizer, head);
KVL_SAME_FIELD(kvl_cg_optimizer, cg_optimizer, sgrad_sq);
KVL_SAME_FIELD(kvl_cg_optimizer, cg_optimizer, newer);
KVL_SAME_FIELD(kvl_cg_optimizer, cg_optimizer, older);

KVL_SAME_SIZE(kvl_qn_optimizer, qn_optimizer);
KVL_SAME_FIELD(kvl_qn_optimizer, qn_optimizer, head);
KVL_SAME_FIELD(kvl_qn_optimizer, qn_optimizer, newer);
KVL_SAME_FIELD(kvl_qn_optimizer, qn_optimizer, older);

KVL_SAME_SIZE(kvl_md_optimizer, md_optimizer);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, head);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, avg_energy);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, max_energy);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, min_energy);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, sd_energy);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, avg_shift);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, kinetic_energy);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, cur_temperature);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, temperature);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, max_energy_step);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, min_energy_step);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, guide_factor);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, guide_time);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, friction);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, newer);
KVL_SAME_FIELD(kvl_md_optimizer, md_optimizer, older);

// The two selection records are checked field by field here, as the state_optimizer lines for
// opt_selection and energy_selection compare nothing but where those fields begin.
KVL_SAME_SIZE(kvl_optimize_selection, optimize_selection);
KVL_SAME_FIELD(kvl_optimize_selection, optimize_selection, n_moving);
KVL_SAME_FIELD(kvl_optimize_selection, optimize_selection, n_rigid);
KVL_SAME_FIELD(kvl_optimize_selection, optimize_selection, n_vars);

KVL_SAME_SIZE(kvl_energy_selection, energy_selection);
KVL_SAME_FIELD(kvl_energy_selection, energy_selection, n_selected);
KVL_SAME_FIELD(kvl_energy_selection, energy_selection, n_pseudo);

KVL_SAME_SIZE(kvl_state_optimizer, state_optimizer);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, head);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, model);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, pair_method);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, nscale);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, opt_selection);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, energy_selection);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, span);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, newer);
KVL_SAME_FIELD(kvl_state_optimizer, state_optimizer, older);

}  // namespace
}  // namespace kvl
