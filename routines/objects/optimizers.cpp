/*
 * Creates, registers and frees the four kinds of optimiser record and keeps the action list in the
 * head they share. A new record is linked into the registry of its kind and handed out in a
 * unique_ptr; once a caller has released that pointer, the matching free function ends the
 * record's life. Freeing runs in a fixed order: unlink, actions, arrays where the kind has them,
 * then the record itself.
 */
#include "objects/optimizers.h"

#include "runtime/log.h"

namespace kvl {

namespace {

// The head is cleared before the link, so a record found through the registry has null owner and
// actions. The registry gets a plain pointer; ownership stays with the returned unique_ptr.
template <class T>
std::unique_ptr<T> new_optimizer(registry<T> &reg) {
  require_initialised();
  std::unique_ptr<T> opt = make_record<T>();
  clear_optimizer_head(opt->head);
  reg.link(opt.get());
  return opt;
}

void release_md_arrays(md_optimizer &opt) { release_arrays(opt, md_optimizer_arrays()); }

// The selections are not in the array table, so release_arrays does not reach them and each needs
// its own call.
void release_state_arrays(state_optimizer &opt) {
  release_arrays(opt, state_optimizer_arrays());
  free_optimize_selection(opt.opt_selection);
  free_energy_selection(opt.energy_selection);
}

}  // namespace

// Covers a record dropped while a unique_ptr still holds it. Where the actions were freed earlier,
// the list is already null and the second call does nothing.
cg_optimizer::~cg_optimizer() {
  registries().cg_optimizers.unlink(this);
  free_optimizer_actions(head);
}
qn_optimizer::~qn_optimizer() {
  registries().qn_optimizers.unlink(this);
  free_optimizer_actions(head);
}
md_optimizer::~md_optimizer() {
  registries().md_optimizers.unlink(this);
  free_optimizer_actions(head);
}
state_optimizer::~state_optimizer() {
  registries().state_optimizers.unlink(this);
  free_optimizer_actions(head);
}

std::unique_ptr<cg_optimizer> new_cg_optimizer() { return new_optimizer(registries().cg_optimizers); }
std::unique_ptr<qn_optimizer> new_qn_optimizer() { return new_optimizer(registries().qn_optimizers); }
std::unique_ptr<md_optimizer> new_md_optimizer() { return new_optimizer(registries().md_optimizers); }
std::unique_ptr<state_optimizer> new_state_optimizer() { return new_optimizer(registries().state_optimizers); }

void free_cg_optimizer(cg_optimizer *opt) {
  if (!opt) return;
  registries().cg_optimizers.unlink(opt);
  free_optimizer_actions(opt->head);
  destroy_record(opt);
}

void free_qn_optimizer(qn_optimizer *opt) {
  if (!opt) return;
  registries().qn_optimizers.unlink(opt);
  free_optimizer_actions(opt->head);
  destroy_record(opt);
}

// The release callbacks run before the arrays go, so a callback that reads the coordinates or
// averages still finds them.
void free_md_optimizer(md_optimizer *opt) {
  if (!opt) return;
  registries().md_optimizers.unlink(opt);
  free_optimizer_actions(opt->head);
  release_md_arrays(*opt);
  destroy_record(opt);
}

void free_state_optimizer(state_optimizer *opt) {
  if (!opt) return;
  registries().state_optimizers.unlink(opt);
  free_optimizer_actions(opt->head);
  release_state_arrays(*opt);
  destroy_record(opt);
}

// Overwrites the action pointer without releasing any node, so it suits a head whose list is
// empty. The counters and energies keep their values.
void clear_optimizer_head(optimizer_head &head) {
  head.owner = nullptr;
  head.actions = nullptr;
}

int optimizer_action_append(optimizer_head *head, kvl_optimizer_action_fn callback, kvl_release_fn release, void *data,
                            int32_t interval, bool first, bool last, std::string_view routine) {
  if (!head) {
    report_error(routine, ValueError, "No optimizer given");
    return 1;
  }
  optimizer_action *a = make_record<optimizer_action>().release();
  a->callback = callback;
  a->release = release;
  a->data = data;
  a->interval = interval;
  a->first = first;
  a->last = last;
  // tail points at the link to fill, not at a node, so an empty list needs no special case. With A
  // and B present it moves from head->actions to A's next to B's next, which is null and receives
  // the new node.
  optimizer_action **tail = &head->actions;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  return 0;
}

void action_list_free(optimizer_action *&actions) {
  // The list leaves the optimiser first: a release callback that reaches
  // the optimiser finds it with no actions.
  optimizer_action *a = actions;
  actions = nullptr;
  // An action appended by a callback during this loop starts a new list in the head, which the
  // loop does not visit.
  while (a) {
    // Read before the callback and destroy_record, since the node cannot be read once it is
    // destroyed.
    optimizer_action *next = a->next;
    if (a->release) a->release(a->data);
    destroy_record(a);
    a = next;
  }
}

void free_optimizer_actions(optimizer_head &head) { action_list_free(head.actions); }

}  // namespace kvl
