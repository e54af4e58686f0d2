#include "utils/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace mivo {

namespace {

double page_size() {
  const long size = sysconf(_SC_PAGE_SIZE);
  return size > 0 ? static_cast<double>(size) : 4096.0;
}

std::optional<double> physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return std::nullopt;
  return static_cast<double>(pages) * page_size();
}

// The first number of a file ("max" or a missing file: nothing).
std::optional<double> number_in(const std::string& path) {
  std::ifstream file(path);
  double value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// Address space the process maps now (/proc/self/statm, in pages).
std::optional<double> mapped_bytes() {
  const std::optional<double> pages = number_in("/proc/self/statm");
  if (!pages) return std::nullopt;
  return *pages * page_size();
}

std::optional<double> address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const double mapped = mapped_bytes().value_or(0.0);
  return std::max(0.0, static_cast<double>(limit.rlim_cur) - mapped);
}

// The control group of this process for one hierarchy: the path after the
// last colon of the line of /proc/self/cgroup whose controllers match.
std::optional<std::string> group_path(const std::string& controllers) {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    if (line.substr(first + 1, second - first - 1) == controllers) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The group's directory and its ancestors up to the mount's root. Inside a
// container the mount is often the group itself, and the path in
// /proc/self/cgroup names nothing there: the root then stands for it.
std::vector<std::string> group_directories(const std::string& mount, const std::string& group) {
  std::vector<std::string> directories;
  std::string path = group;
  while (!path.empty() && path != "/") {
    directories.push_back(mount + path);
    path.erase(path.find_last_of('/'));
  }
  directories.push_back(mount);
  return directories;
}

// The least room that a limit leaves beside the usage, over the group and
// its ancestors. Limits of "no limit" (v2 "max", v1's huge number) count as
// none.
std::optional<double> group_room(const std::string& mount, const std::string& group, const char* limit_file,
                                 const char* usage_file) {
  constexpr double no_limit = 1e18;
  std::optional<double> room;
  for (const std::string& directory : group_directories(mount, group)) {
    const std::optional<double> limit = number_in(directory + "/" + limit_file);
    if (!limit || *limit >= no_limit) continue;
    const double used = number_in(directory + "/" + usage_file).value_or(0.0);
    const double left = std::max(0.0, *limit - used);
    room = room ? std::min(*room, left) : left;
  }
  return room;
}

std::optional<double> control_group_room() {
  if (const std::optional<std::string> group = group_path("")) {
    if (auto room = group_room("/sys/fs/cgroup", *group, "memory.max", "memory.current")) return room;
  }
  if (const std::optional<std::string> group = group_path("memory")) {
    return group_room("/sys/fs/cgroup/memory", *group, "memory.limit_in_bytes", "memory.usage_in_bytes");
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> usable_memory_bytes() {
  std::optional<double> usable;
  for (const std::optional<double> bound : {physical_memory(), address_space_left(), control_group_room()}) {
    if (bound) usable = usable ? std::min(*usable, *bound) : *bound;
  }
  return usable;
}

}  // namespace mivo
