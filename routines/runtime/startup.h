// Library start and end: the one-time initialisation and the started flag.
#pragma once

namespace kvl {

// True once kvl_start has completed the installation paths; object
// constructors refuse to run before that.
bool is_initialised();
void set_initialised(bool value);

}  // namespace kvl
