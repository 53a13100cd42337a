// What a call to the stand-in that gets no answer was stuck on, recorded
// before anything is terminated: every process of the Wine session with its
// age, the stand-in's servers by their own records (which could still hold a
// class registration with rpcss), and the thread stacks of this process, of
// the process that started it and of each server, as Wine's debugger prints
// them.
#ifndef ORVANE_STALL_REPORT_H
#define ORVANE_STALL_REPORT_H

#include <string>

namespace StandIn {

// The report, cut to what matters: for the stacks, the frames of those
// processes' threads only, without their arguments.
std::string StallReport();

} // namespace StandIn

#endif
