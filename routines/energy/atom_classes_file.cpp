/*
 * Parses ATMGRP and ATOM records with a GLib scanner into the arrays of the group restraints' atom
 * classes, and attaches such restraints to a model or detaches them. The reading loop takes one
 * keyword at a time and hands the scanner to that record's parser, which consumes the strings
 * after it. An ATOM joins the latest ATMGRP, so a group has to come before its atoms. Scanner
 * errors arrive through a callback and end the loop through a shared ScannerState.
 */
#include "energy/atom_classes_file.h"

#include <glib.h>

#include <algorithm>
#include <string>

#include "parameter_libraries/atom_types.h"
#include "runtime/line_io.h"
#include "runtime/log.h"

namespace kvl {

namespace {

enum : int { SYMBOL_ATMGRP = 0, SYMBOL_ATOM = 1 };

struct ScannerState {
  int status = 0;
};

// GLib calls this for its own messages and for unexpected tokens. user_data must point to a
// ScannerState; errors set its status, while warnings are only logged.
void scanner_message(GScanner *scanner, gchar *message, gboolean error) {
  auto *state = static_cast<ScannerState *>(scanner->user_data);
  const char *name = scanner->input_name ? scanner->input_name : "";
  if (error) {
    report_errorf("read_atom_classes", KorvanelError, "%s:%u:%u: %s", name, g_scanner_cur_line(scanner),
                  g_scanner_cur_position(scanner), message);
    state->status = 1;
  } else {
    report_warningf("read_atom_classes", "%s:%u:%u: %s", name, g_scanner_cur_line(scanner),
                    g_scanner_cur_position(scanner), message);
  }
}

// Grows by half, but at least to count: capacity 10 with count 11 gives 15, and capacity 0 with
// count 1 gives 1, where the factor alone would stay at 0.
int grown(int capacity, int count) { return std::max(capacity * 3 / 2, count); }

// The next token must be a string; otherwise GLib's unexpected-token error.
bool next_string(GScanner *scanner, std::string &out) {
  if (g_scanner_get_next_token(scanner) != G_TOKEN_STRING) {
    g_scanner_unexp_token(scanner, G_TOKEN_STRING, nullptr, nullptr, nullptr, nullptr, TRUE);
    return false;
  }
  out = scanner->value.v_string;
  return true;
}

bool read_atmgrp(GScanner *scanner, group_restraints &g) {
  atom_classes &ac = g.atom_classes;
  ac.ngrpatm += 1;
  std::string name;
  if (!next_string(scanner, name)) return false;
  if (ac.ngrpatm > ac.maxgrpatm) {
    ac.maxgrpatm = grown(ac.maxgrpatm, ac.ngrpatm);
    amaxgroup_restraints(g);
  }
  ac.grpatm(ac.ngrpatm).assign(name);
  // Points at the entry the next ATOM record will fill: with 5 atoms stored it is 6. A group
  // without atoms shares its start with the group after it.
  ac.iatmgrp(ac.ngrpatm) = ac.nattmod + 1;
  return true;
}

bool read_atom(GScanner *scanner, group_restraints &g) {
  atom_classes &ac = g.atom_classes;
  const char *input = scanner->input_name ? scanner->input_name : "";
  if (ac.ngrpatm < 1) {
    report_errorf("parse_line", FileFormatError, "%s:%u:%u: ATOM line encountered before first ATMGRP", input,
                  g_scanner_cur_line(scanner), g_scanner_cur_position(scanner));
    return false;
  }
  std::string residue, atom;
  if (!next_string(scanner, residue)) return false;
  if (!next_string(scanner, atom)) return false;
  // A lone sign passes; only a sign followed by more characters is refused.
  if (atom.size() >= 2 && (atom[0] == '+' || atom[0] == '-')) {
    report_errorf("read_atom", FileFormatError, "%s:%u:%u: Do not start atom name ('%s') with + or -", input,
                  g_scanner_cur_line(scanner), g_scanner_cur_position(scanner), atom.c_str());
    return false;
  }
  const int entry = ac.nattmod + 1;
  if (entry > ac.maxattmod) {
    ac.maxattmod = grown(ac.maxattmod, entry);
    amaxgroup_restraints(g);
  }
  ac.attmod(1, entry).assign(residue);
  ac.attmod(2, entry).assign(atom);
  ac.iattmod(entry) = ac.ngrpatm;
  // The count moves last, so a record that fails earlier leaves no half-filled entry counted.
  ac.nattmod = entry;
  return true;
}

}  // namespace

int read_atom_classes(group_restraints &g, FileHandle *fh) {
  std::string contents;
  if (!fh || !file_read_contents(fh, contents)) return 1;
  const std::string name = file_name(fh);

  ScannerState state;
  GScanner *scanner = g_scanner_new(nullptr);
  scanner->input_name = name.c_str();
  scanner->user_data = &state;
  scanner->msg_handler = scanner_message;
  scanner->config->case_sensitive = FALSE;
  g_scanner_scope_add_symbol(scanner, 0, "ATMGRP", GINT_TO_POINTER(SYMBOL_ATMGRP));
  g_scanner_scope_add_symbol(scanner, 0, "ATOM", GINT_TO_POINTER(SYMBOL_ATOM));
  // The scanner keeps pointers to the text and the input name without copying them, so contents
  // and name must outlive it.
  g_scanner_input_text(scanner, contents.data(), static_cast<guint>(contents.size()));

  // Reset only once the contents are in hand: an unreadable file leaves the old classes in place.
  g.atom_classes.nattmod = 0;
  g.atom_classes.ngrpatm = 0;
  int status = 0;
  while (status == 0 && state.status == 0) {
    const GTokenType token = g_scanner_get_next_token(scanner);
    if (token == G_TOKEN_EOF) break;
    if (token != G_TOKEN_SYMBOL) {
      g_scanner_unexp_token(scanner, G_TOKEN_SYMBOL, nullptr, "keyword", nullptr, nullptr, TRUE);
      status = 1;
      break;
    }
    const int symbol = GPOINTER_TO_INT(scanner->value.v_symbol);
    const bool ok = symbol == SYMBOL_ATMGRP ? read_atmgrp(scanner, g) : read_atom(scanner, g);
    if (!ok) status = 1;
  }
  if (state.status != 0) status = 1;
  g_scanner_destroy(scanner);
  return status;
}

void model_gprsr_set(model &mdl, const libraries &libs, group_restraints &g) {
  // Only the address is kept, so g must stay alive until it is detached or replaced.
  mdl.gprsr = &g;
  model_atom_classes(mdl, g.atom_classes, libs);
}

void model_gprsr_unset(model &mdl) {
  mdl.gprsr = nullptr;
  const int64_t n = mdl.iatta.extent();
  for (int64_t a = 1; a <= n; ++a) mdl.iatta(a) = 0;
}

}  // namespace kvl
