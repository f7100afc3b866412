/*
 * Creates, frees and sizes io_data records, which join the registry on creation and leave it when
 * freed or destroyed.
 */
#include "objects/io_data.h"

#include "objects/memory_report.h"

namespace kvl {

io_data::~io_data() { registries().io_data.unlink(this); }

std::unique_ptr<io_data> new_io_data() {
  require_initialised();
  std::unique_ptr<io_data> io = make_record<io_data>();
  registries().io_data.link(io.get());
  return io;
}

void free_io_data(io_data *io) {
  if (!io) return;
  registries().io_data.unlink(io);
  destroy_record(io);
}

int64_t size_io_data(const registry<io_data> &reg, std::string_view name, int level) {
  // Every record counts the same fixed figure, whatever directories it holds.
  return size_registry(reg, name, level, [](const io_data &) { return kIoDataBytes; });
}

}  // namespace kvl
