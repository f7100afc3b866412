#include "runtime/output_file.h"

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/output_flush.h"
#include "runtime/partial_files.h"
#include "runtime/utf8_text.h"
#include "runtime/write_target.h"

namespace kvl {

namespace {

// Errors of a folder that takes no new file while its files may still be
// written.
bool folder_refuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

int report_open(std::string_view routine, std::string_view shown, int err) {
  const std::string s(shown);
  report_errorf(routine, IOError, "Cannot open file %s: %s", s.c_str(), g_strerror(err));
  return 1;
}

}  // namespace

int check_replaceable(const std::string &target, std::string_view shown, std::string_view routine, bool *exists) {
  struct stat st;
  const bool found = stat(target.c_str(), &st) == 0;
  // (an error other than a missing file counts as one that is there)
  if (exists) *exists = found || errno != ENOENT;
  if (!found || !S_ISREG(st.st_mode)) return 0;
  // The kernel's check of an in-place write, by the effective ids, without
  // opening the file.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return 0;
  return report_open(routine, shown, errno);
}

int make_partial_fitting(const std::string &dir, const std::string &base, bool hidden, int flags, mode_t mode,
                         std::string &name, struct stat *made) {
  std::string fitted = base;
  // A long name leaves no room for the writer's mark: the base is shortened.
  for (;;) {
    const int fd = make_partial_file(dir, fitted, hidden, flags, mode, name, made);
    if (fd >= 0 || errno != ENAMETOOLONG || fitted.size() <= 16) return fd;
    fitted = std::string(utf8_prefix(fitted, fitted.size() > 48 ? fitted.size() - 32 : 16));
  }
}

namespace {

// A private partial file beside `target` (registered; its name shortened to
// fit the folder); it takes the target's owner, group and mode only when
// whole (give_target_attributes). For a missing target it is made with
// mode 0666, to which the kernel applies the umask: the mode a new file gets,
// noted in `new_mode`, before the file is made private. The descriptor
// (O_WRONLY), or -1 with errno set.
int make_partial_beside(const std::string &target, bool exists, std::string &name, mode_t &new_mode) {
  new_mode = 0;
  struct stat made;
  const int fd =
      make_partial_fitting(dirname_of(target), base_name(target), true, O_WRONLY, exists ? 0600 : 0666, name, &made);
  if (fd < 0 || exists) return fd;
  new_mode = made.st_mode & 0777;
  // (a file system without modes takes none, this one included)
  if ((new_mode & 077) != 0) (void)fchmod(fd, 0600);
  return fd;
}

// The file-creation mask, read without changing it (umask() would, for
// every thread); -1 when unknown.
int current_umask() {
  std::string text;
  if (!read_small_file("/proc/self/status", text)) return -1;
  int mask = -1;
  if (const char *at = std::strstr(text.c_str(), "\nUmask:")) mask = static_cast<int>(std::strtol(at + 8, nullptr, 8));
  return mask;
}

}  // namespace

namespace {

// Access control lists: carried whole or the write fails.
bool access_list(std::string_view name) {
  return name == "system.posix_acl_access" || name == "system.nfs4_acl" || name == "system.nfs4acl" ||
         name == "system.richacl";
}

// Attributes bound to the old content (file capabilities, integrity
// hashes and signatures: a write drops them) or to folders only.
bool content_bound(std::string_view name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm" ||
         name == "system.posix_acl_default";
}

// Refusals of an attribute that the writer may not set.
bool not_settable(int err) { return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP; }

struct Attribute {
  std::string name;
  std::string value;
};

// The extended attributes of the file at `path` that a new file of its
// own takes (those the writer cannot read left out, but never an access
// list): 0, or the error number.
int read_attributes(const std::string &path, std::vector<Attribute> &out) {
  std::string names(256, '\0');
  ssize_t size;
  while ((size = listxattr(path.c_str(), names.data(), names.size())) < 0) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOENT) return 0;
    if (errno != ERANGE) return errno;
    const ssize_t needed = listxattr(path.c_str(), nullptr, 0);
    if (needed < 0) return errno;
    names.resize(static_cast<size_t>(needed) + 256);
  }
  names.resize(static_cast<size_t>(size));
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty() || content_bound(name)) continue;
    std::string value(256, '\0');
    ssize_t got;
    while ((got = getxattr(path.c_str(), name.c_str(), value.data(), value.size())) < 0) {
      if (errno != ERANGE) break;
      const ssize_t needed = getxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<size_t>(needed) + 256);
    }
    if (got < 0) {
      if (errno == ENODATA || (!access_list(name) && not_settable(errno))) continue;
      return errno;
    }
    value.resize(static_cast<size_t>(got));
    out.push_back({std::move(name), std::move(value)});
  }
  return 0;
}

// A POSIX access list as the kernel keeps it: a version word, then entries
// of tag, permission and id (little-endian).
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;
constexpr uint32_t kAclVersion = 2, kAclNoId = 0xFFFFFFFF;
constexpr size_t kAclHeader = 4, kAclEntry = 8;

std::vector<AclEntry> acl_entries(const std::string &acl) {
  std::vector<AclEntry> out;
  for (size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry) {
    uint16_t tag, perm;
    uint32_t id;
    std::memcpy(&tag, acl.data() + at, 2);
    std::memcpy(&perm, acl.data() + at + 2, 2);
    std::memcpy(&id, acl.data() + at + 4, 4);
    out.push_back({GUINT16_FROM_LE(tag), GUINT16_FROM_LE(perm), GUINT32_FROM_LE(id)});
  }
  return out;
}

std::string acl_bytes(const std::vector<AclEntry> &entries) {
  std::string acl;
  const auto put = [&acl](const void *p, size_t n) { acl.append(static_cast<const char *>(p), n); };
  const uint32_t version = GUINT32_TO_LE(kAclVersion);
  put(&version, 4);
  for (const AclEntry &e : entries) {
    const uint16_t tag = GUINT16_TO_LE(e.tag), perm = GUINT16_TO_LE(e.perm);
    const uint32_t id = GUINT32_TO_LE(e.id);
    put(&tag, 2);
    put(&perm, 2);
    put(&id, 4);
  }
  return acl;
}

// A POSIX access list whose owning group's entry gives no more than its
// entry for others: the file's group is not the old file's.
void withhold_group_entry(std::string &acl) {
  std::vector<AclEntry> entries = acl_entries(acl);
  uint16_t other = 0;
  for (const AclEntry &e : entries)
    if (e.tag == kAclOther) other = e.perm;
  for (AclEntry &e : entries)
    if (e.tag == kAclGroupObj) e.perm &= other;
  acl = acl_bytes(entries);
}

// The list of a file without one: its mode's three classes.
std::string mode_acl(mode_t mode) {
  return acl_bytes({{kAclUserObj, static_cast<uint16_t>((mode >> 6) & 7), kAclNoId},
                    {kAclGroupObj, static_cast<uint16_t>((mode >> 3) & 7), kAclNoId},
                    {kAclOther, static_cast<uint16_t>(mode & 7), kAclNoId}});
}

// The POSIX access list `acl` with an entry that gives the account `owner`
// `bits` (its rights as the old file's owner). The mask takes them in; the
// other entries of the group class keep what the old mask let them have,
// so no one else gains.
void give_owner_entry(std::string &acl, uid_t owner, uint16_t bits) {
  std::vector<AclEntry> entries = acl_entries(acl);
  const auto group_class = [](const AclEntry &e) {
    return e.tag == kAclUser || e.tag == kAclGroupObj || e.tag == kAclGroup;
  };
  bool has_mask = false;
  uint16_t mask = 7;
  for (const AclEntry &e : entries)
    if (e.tag == kAclMask) {
      has_mask = true;
      mask = e.perm;
    }
  if ((bits & ~mask) != 0)
    for (AclEntry &e : entries)
      if (group_class(e)) e.perm &= mask;
  std::erase_if(entries, [owner](const AclEntry &e) { return e.tag == kAclUser && e.id == owner; });
  entries.push_back({kAclUser, bits, static_cast<uint32_t>(owner)});
  if (has_mask) {
    mask |= bits;
  } else {
    // (a list without a mask has no named entries: the owning group's
    // entry is the class)
    mask = 0;
    for (const AclEntry &e : entries)
      if (group_class(e)) mask |= e.perm;
    entries.push_back({kAclMask, 0, kAclNoId});
  }
  for (AclEntry &e : entries)
    if (e.tag == kAclMask) e.perm = mask;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AclEntry &a, const AclEntry &b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
  acl = acl_bytes(entries);
}

// True when the mode `mode` of a file of group `group` gives the account
// `uid`, not its owner, at least `bits`: the group's bits when the group
// database makes it a member, else others'.
bool mode_gives(uid_t uid, gid_t group, mode_t mode, unsigned bits) {
  bool member = false;
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found) {
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 &&
           static_cast<size_t>(count) > groups.size())
      groups.resize(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(count) <= groups.size() ? static_cast<size_t>(count) : 0);
    member = std::find(groups.begin(), groups.end(), group) != groups.end();
  }
  const unsigned given = member ? (mode >> 3) & 7 : mode & 7;
  return (bits & ~given) == 0;
}

// The owner, group, mode and extended attributes of `old` given to `fd`.
// The mode goes after the owner (a change of owner clears set-id bits)
// and after the other attributes (a user attribute needs write permission,
// which the mode may take away), the access list last: setting it also
// sets the group bits of the mode. An old owner that cannot be the new
// file's owner is given its rights in the access list: where no list can be
// set, the write fails (the negated error number) unless the mode already
// gives them.
int give_existing(int fd, const std::string &like, const struct stat &old) {
  bool owner_kept = fchown(fd, old.st_uid, old.st_gid) == 0;
  bool group_kept = owner_kept;
  if (!owner_kept) {
    group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    struct stat now;
    owner_kept = fstat(fd, &now) == 0 ? now.st_uid == old.st_uid : old.st_uid == geteuid();
  }
  const uint16_t owner_bits = static_cast<uint16_t>((old.st_mode >> 6) & 7);
  mode_t mode = old.st_mode & (owner_kept ? 07777 : 01777);
  // Under the writer's own group, the group has no more than others had.
  if (!group_kept) mode = (mode & ~static_cast<mode_t>(070)) | (mode & ((mode & 07) << 3));
  std::vector<Attribute> attributes;
  if (const int err = read_attributes(like, attributes); err != 0) return err;
  bool has_access_list = false;
  for (const Attribute &a : attributes) {
    if (access_list(a.name)) continue;
    if (fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0 && !not_settable(errno)) return errno;
  }
  (void)fchmod(fd, mode);
  for (Attribute &a : attributes) {
    if (!access_list(a.name)) continue;
    if (a.name == "system.posix_acl_access") {
      has_access_list = true;
      if (!group_kept) withhold_group_entry(a.value);
      if (!owner_kept) give_owner_entry(a.value, old.st_uid, owner_bits);
    }
    if (fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) return errno;
  }
  if (!owner_kept && !has_access_list) {
    std::string acl = mode_acl(mode);
    give_owner_entry(acl, old.st_uid, owner_bits);
    if (fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) return 0;
    const int err = errno;
    struct stat now;
    if (fstat(fd, &now) != 0 || !mode_gives(old.st_uid, now.st_gid, mode, owner_bits)) return -err;
  }
  // A list the new file took from its folder's default is not the old
  // file's.
  if (!has_access_list && fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 &&
      fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA)
    return errno;
  return 0;
}

}  // namespace

int give_target_attributes(int fd, const std::string &like, mode_t new_mode, const TargetLook *look) {
  struct stat old;
  bool found;
  if (look && look->valid && (look->error != 0 || !S_ISLNK(look->status.st_mode))) {
    old = look->status;
    found = look->error == 0;
  } else {
    found = stat(like.c_str(), &old) == 0;
  }
  if (found && S_ISREG(old.st_mode)) {
    try {
      return give_existing(fd, like, old);
    } catch (const std::bad_alloc &) {
      return ENOMEM;
    }
  }
  if (new_mode != 0) {
    (void)fchmod(fd, new_mode);
  } else if (const int mask = current_umask(); mask >= 0) {
    (void)fchmod(fd, 0666 & ~static_cast<mode_t>(mask));
  }
  return 0;
}

void report_attributes(std::string_view routine, std::string_view shown, int err) {
  const std::string s(shown);
  if (err < 0) {
    report_errorf(routine, IOError,
                  "Cannot replace file %s: its owner, whom this account cannot make the new file's owner, would "
                  "lose its access, and no access list that gives it can be set (%s); the old file is kept",
                  s.c_str(), g_strerror(-err));
    return;
  }
  report_errorf(routine, err == ENOMEM ? MemoryError : IOError,
                "Cannot give the new file %s the old one's access rules and attributes: %s", s.c_str(),
                g_strerror(err));
}

namespace {

// give_target_attributes for the partial file of `out`, opened again when
// its descriptor is closed (one that cannot be opened is the rename's to
// report): 0 or the error number.
int give_attributes(const OutputFile &out, const std::string &like) {
  if (out.attributes_given) return 0;
  if (out.fd >= 0) return give_target_attributes(out.fd, like, out.new_mode);
  const int fd = open(out.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int err = give_target_attributes(fd, like, out.new_mode);
  close(fd);
  return err;
}

}  // namespace

int output_open(const std::string &expanded, std::string_view shown, std::string_view routine, OutputFile &out,
                bool seekable) {
  out = OutputFile{};
  WriteTarget target;
  if (resolve_write_target(expanded, shown, routine, target) != 0) return 1;
  return output_open_target(target, shown, routine, out, seekable);
}

int output_open_target(const WriteTarget &target, std::string_view shown, std::string_view routine, OutputFile &out,
                       bool seekable) {
  out = OutputFile{};
  out.target = target.path;
  out.path = target.path;
  if (target.in_place) {
    struct stat st;
    if (seekable && stat(target.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) &&
        !S_ISBLK(st.st_mode))
      return report_open(routine, shown, ESPIPE);
  } else {
    bool exists = !target.missing;
    if (exists && check_replaceable(target.path, shown, routine, &exists) != 0) return 1;
    std::string name;
    out.fd = make_partial_beside(target.path, exists, name, out.new_mode);
    if (out.fd >= 0) {
      out.path = std::move(name);
      out.partial = true;
      return 0;
    }
    const int err = errno;
    if (!folder_refuses(err)) return report_open(routine, shown, err);
    out.fd = open_in_place(target.path);
    if (out.fd < 0) return report_open(routine, shown, errno);
    const std::string s(shown);
    report_warningf(routine, "No new file can be made beside %s (%s): it is written in place", s.c_str(),
                    g_strerror(err));
    return 0;
  }
  out.fd = open_in_place(target.path);
  if (out.fd < 0) return report_open(routine, shown, errno);
  return 0;
}

int output_commit(OutputFile &out, std::string_view shown, std::string_view routine, bool synced) {
  const std::string s(shown);
  int err = 0;
  FlushStep step = FlushStep::None;
  if (out.partial && !synced && flush_step(out.target, routine, step) != 0) {
    output_discard(out);
    return 1;
  }
  if (out.fd >= 0) {
    if (step != FlushStep::None) err = flush_output(out.fd, step);
    if (close(out.fd) != 0 && err == 0) err = errno;
    out.fd = -1;
  } else if (step != FlushStep::None) {
    const int fd = open(out.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      err = flush_output(fd, step);
      close(fd);
    } else if (errno != ENOENT) {
      err = errno;  // (a file that is gone is the rename's to report)
    }
  }
  if (err != 0) {
    report_errorf(routine, IOError, "Cannot write file %s: %s", s.c_str(), g_strerror(err));
    output_discard(out);
    return 1;
  }
  if (!out.partial) return 0;
  if (const int given = give_attributes(out, out.target); given != 0) {
    report_attributes(routine, shown, given);
    output_discard(out);
    return 1;
  }
  if (partial_rename(out.path, out.target) != 0) {
    err = errno;
    if (err == ENOENT && access(dirname_of(out.target).c_str(), F_OK) == 0)
      report_warningf(routine, "The partial file %s was removed before the output was whole", out.path.c_str());
    if (err == EPERM && sticky_keeps(out.target))
      report_errorf(routine, IOError,
                    "Cannot write file %s: the sticky bit of its folder keeps another account's file there from "
                    "being replaced (%s)",
                    s.c_str(), g_strerror(err));
    else
      report_errorf(routine, IOError, "Cannot write file %s: %s", s.c_str(), g_strerror(err));
    output_discard(out);
    return 1;
  }
  out.partial = false;
  return 0;
}

int output_commit_apart(OutputFile &out, std::string &kept, std::string_view routine) {
  kept = out.target + ".XXXXXX";
  const int fd = g_mkstemp(kept.data());
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // The output takes the target's owner, group, mode and attributes
    // through it.
    err = give_target_attributes(fd, out.target, out.new_mode);
    close(fd);
    if (err != 0) {
      report_attributes(routine, out.target, err);
      std::remove(kept.c_str());
      output_discard(out);
      return 1;
    }
  }
  if (err == 0) {
    OutputFile apart = out;
    apart.target = kept;
    out = OutputFile{};
    if (output_commit(apart, kept, routine) == 0) return 0;
    std::remove(kept.c_str());
    return 1;
  }
  report_errorf(routine, IOError, "Cannot keep this run's output beside %s: %s", out.target.c_str(), g_strerror(err));
  output_discard(out);
  return 1;
}

void output_discard(OutputFile &out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  if (out.partial) partial_remove(out.path);
  out.partial = false;
}

}  // namespace kvl
