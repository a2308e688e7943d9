// The processors a bench was given and the others, for the benches that keep a measured
// program on the given ones and its load generator or peers off them.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace peertest {

// The processors the calling thread may run on (a bench started under taskset: those given).
inline cpu_set_t OwnProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::pthread_getaffinity_np(::pthread_self(), sizeof set, &set);
  return set;
}

// The online processors outside set; set itself when there are none.
inline cpu_set_t OtherProcessors(const cpu_set_t& set) {
  cpu_set_t others;
  CPU_ZERO(&others);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
    if (!CPU_ISSET(cpu, &set)) CPU_SET(cpu, &others);
  return CPU_COUNT(&others) > 0 ? others : set;
}

// "0-1,4,6-14".
inline std::string ProcessorList(const cpu_set_t& set) {
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!list.empty()) list += ",";
    list += last == cpu ? std::to_string(cpu) : std::to_string(cpu) + "-" + std::to_string(last);
    cpu = last;
  }
  return list;
}

}  // namespace peertest
