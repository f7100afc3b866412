/* The public header must compile as plain C. */
#include <korvanel.h>

int kvl_header_check_c(void) { return 0; }
